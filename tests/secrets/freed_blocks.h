// A watch over what a call leaves behind in memory. Every block that OpenSSL's allocator or
// operator delete takes back while a recording runs is copied, then wiped and freed, so a test
// can search it afterwards; wiping keeps one block's leftovers from passing for a later owner's.
// The hooks replace the executable's operator new and delete and are given to OpenSSL before
// its first allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zz::test {

// Byte strings to look for, each in every form it takes in memory: as given (big-endian), byte
// reversed (the little-endian words of a BIGNUM), each 32-bit word reversed (a hash's message
// words), and for strings longer than 16 bytes also by 16-byte pieces of each form (a hash
// keeps a part of its message in its block buffer).
class SecretSet {
public:
  void Add(const std::string& name, const std::vector<uint8_t>& bytes);
  // "name (form)" of every secret found in the bytes.
  std::vector<std::string> FoundIn(const uint8_t* data, size_t size) const;

private:
  struct Form {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Form> forms_;
};

struct FreedBlock {
  std::string origin;  // "file:line" of OpenSSL's free, or "operator delete"
  std::vector<uint8_t> bytes;
};

// True when OpenSSL accepted the allocator, that is before it allocated anything.
bool FreeHooksInstalled();
// Records the blocks freed on any thread while it lives, until Stop.
class FreeRecording {
public:
  FreeRecording();
  ~FreeRecording();  // a recording not stopped is dropped
  FreeRecording(const FreeRecording&) = delete;
  FreeRecording& operator=(const FreeRecording&) = delete;
  std::vector<FreedBlock> Stop();

private:
  bool stopped_ = false;
};
// "secret in an N-byte block freed at origin" for every find.
std::vector<std::string> SecretsIn(const std::vector<FreedBlock>& blocks, const SecretSet& secrets);

// While one lives, the frees of its thread are not recorded: the simulated pad's and the test's
// own use of OpenSSL, which is not under test.
class FreesNotRecorded {
public:
  FreesNotRecorded();
  ~FreesNotRecorded();
  FreesNotRecorded(const FreesNotRecorded&) = delete;
  FreesNotRecorded& operator=(const FreesNotRecorded&) = delete;
};

// A copy of the stack below the caller's frame, as the calls it just returned from left it.
[[gnu::noinline]] std::vector<uint8_t> StackLeftovers();

}  // namespace zz::test
