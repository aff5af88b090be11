/* The records that cross the library's boundary. Their layout is fixed whatever the word size. */
#ifndef ZAZARADAZ_RECORDS_H
#define ZAZARADAZ_RECORDS_H

#include <stdint.h>

/* One pen sample: status 0 and 4 are pen samples, 1 clears the picture, 2 resets the stroke,
   3 lifts the pen. x and y in pad units, pressure in pressure units. */
typedef struct PenPoint {
  uint32_t status;
  uint32_t x;
  uint32_t y;
  uint32_t pressure;
} PenPoint;

/* A PenPoint with the extra word that samples of 15 bytes and more carry (not interpreted). */
typedef struct PenPointEx {
  uint32_t status;
  uint32_t x;
  uint32_t y;
  uint32_t pressure;
  uint32_t extra;
} PenPointEx;

/* The rectangle of QVGetUpdateRect, in surface pixels. */
typedef struct QVRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QVRect;

/* The pad's USB identifiers (its hidraw node carries them; see the udev rule that comes with
   the library). */
#define QV_PAD_VENDOR_ID 0x5A17u
#define QV_PAD_PRODUCT_ID 0x3C02u

/*
 * The block that QVInitalize fills: identity, firmware version, serial number and level. It is
 * zeroed first; bytes not listed stay 0. "Report n byte k" is byte k of the pad's answer to
 * feature report n, whose data starts at byte 0 in place of the report ID. Numbers are
 * little-endian in the block.
 *
 *   offset  size  holds
 *        0    12  the data of feature report 4 (at most 12 bytes), zero-filled behind
 *       12     9  the data of feature report 3 (at most 9 bytes), zero-filled behind
 *       21     8  report 5 bytes 0-7: the firmware version bytes (byte 7 "3" or above: the
 *                 newer pad model; with byte 6 "F" or "f" as well: a pad with a screen)
 *       29     1  0
 *       30    10  report 7 bytes 0-9: the serial number bytes
 *       40     1  0
 *       41     1  report 16 byte 9
 *       42     1  report 16 byte 0: the level, 1 to 4 (2 when report 16 cannot be read)
 *       43    17  0
 *       60     1  report 16 byte 1
 *       61     3  0
 *       64     4  uint32: report 16 bytes 2-4 as a 24-bit big-endian number
 *       68     4  uint32: report 16 bytes 5-8 as a 32-bit big-endian number, divided by 10
 * When report 16 answers with a level outside 1 to 4, offsets 41, 42, 60, 64 and 68 are 0.
 */
typedef struct DeviceInfoBlock {
  uint8_t bytes[72];
} DeviceInfoBlock;

#ifdef __cplusplus
static_assert(sizeof(PenPoint) == 16, "PenPoint is 16 bytes");
static_assert(sizeof(PenPointEx) == 20, "PenPointEx is 20 bytes");
static_assert(sizeof(QVRect) == 16, "QVRect is 16 bytes");
static_assert(sizeof(DeviceInfoBlock) == 72, "DeviceInfoBlock is 72 bytes");
#endif

#endif
