// Frees what a record field points to and clears the field, so a record is never left holding
// a freed pointer.
#pragma once

namespace zz::alg {

template <typename T, typename Free>
inline void release(T*& field, Free free_fn) {
  free_fn(field);
  field = nullptr;
}

}  // namespace zz::alg
