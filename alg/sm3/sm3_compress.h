// The builds of the compression function that sm3_compress chooses from, for tests that check
// each one whatever the machine would choose.
#pragma once

#include <cstdint>

void sm3_compress_portable(const uint32_t v[8], const uint8_t block[64], uint32_t out[8]);
// Only where sm3_compress_bmi_available() says the processor has BMI1 and BMI2.
void sm3_compress_bmi(const uint32_t v[8], const uint8_t block[64], uint32_t out[8]);
bool sm3_compress_bmi_available();
// Only where sm3_compress_avx2_available() says the processor has AVX2, BMI1 and BMI2.
void sm3_compress_avx2(const uint32_t v[8], const uint8_t block[64], uint32_t out[8]);
bool sm3_compress_avx2_available();
