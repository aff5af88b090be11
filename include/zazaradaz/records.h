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

/* The block that QVInitalize fills: identity, firmware version, serial number and level. */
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
