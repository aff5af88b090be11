// SM3 hash (GB/T 32905) over one process-wide state.
// Only one hash may be under way in the whole process: sm3_init, any number of sm3_update,
// then one of the finals, with no other SM3 use in between and on one thread at a time.
#pragma once

#include <cstdint>

inline constexpr int SM3_BLOCK_SIZE = 64;
inline constexpr int SM3_DIGEST_WORDS = 8;
inline constexpr int SM3_DIGEST_SIZE = 32;
inline constexpr int SM3_NUM_ROUNDS = 64;

struct Sm3State {
  uint64_t count;                  // bytes absorbed; the bit length once the final has run
  uint8_t block[SM3_BLOCK_SIZE];   // bytes not yet compressed
  uint32_t fill;                   // valid bytes in block, 0 to 63 between calls
  uint32_t V[SM3_DIGEST_WORDS];    // chaining value
  uint32_t result[SM3_DIGEST_WORDS];  // output of the latest compression
  uint32_t T[SM3_NUM_ROUNDS];      // round constants, refilled by every sm3_init
};

// The state itself, visible so that its contract can be checked.
extern Sm3State sm3_state;

void sm3_init();
void sm3_update(const uint8_t* data, uint32_t length);
// Pads and finishes; the state is spent until the next sm3_init.
void sm3_final(uint32_t digest[8]);
// The digest as 32 bytes, each word most significant byte first.
void sm3_final_bytes(uint8_t digest[32]);
void sm3_final_words(uint32_t digest[8]);
// For a hash over secrets, from the function that ran it: wipes the state back to its
// load-time zeros (its block keeps the message's tail, its chaining value what the message
// gave) and the stack below the caller, where the compressions kept the message words.
void sm3_clear();
// One-shot hash; always returns 1.
int sm3_hash(const uint8_t* data, uint32_t length, uint32_t digest[8]);
// The compression function CF: out = CF(v, block). out may be v.
void sm3_compress(const uint32_t v[8], const uint8_t block[64], uint32_t out[8]);
