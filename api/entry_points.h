// Small operations on the device object that the exports and the pad-screen commands use.
// Results: 0 success, 1 failure, unless said otherwise.
#pragma once

#include <cstdint>

#include "zazaradaz/records.h"

namespace zz::api {

int32_t DisablePen();
int32_t EnablePen();
// 8 version bytes of feature report 5; 1 also for a null buffer.
int32_t GetVersionBytes(uint8_t* out);
// 10 serial-number bytes of feature report 7; 1 also for a null buffer.
int32_t GetSerialBytes(uint8_t* out);
// The stored data of feature report 3 (read first when none is stored) or 4: capacity bytes are
// zeroed and the data copied in front; *length (optional) gets its length. 1 when the capacity
// is smaller than the data or the buffer is null.
int32_t GetFeature3Data(uint8_t* out, uint32_t capacity, uint32_t* length);
int32_t GetFeature4Data(uint8_t* out, uint32_t capacity, uint32_t* length);
int32_t SetFlag20AndSend(uint32_t on);
int32_t SetParam80AndSend();
// Parameter byte := value when it is 1 to 5, else unchanged; then sends.
int32_t SetParamAndSend(uint16_t value);
// Start and stop of the reading thread, for the pad-screen commands.
void StartReaderApi();
void StopReaderApi();
// One blocking input-report read or output-report write, bounded by the device's report wait.
int32_t ReadInputReport(uint8_t* buffer, uint32_t length, uint32_t* transferred);
int32_t WriteOutputReport(const uint8_t* buffer, uint32_t length, uint32_t* transferred);
// The level read of feature report 16 into 10 bytes; the read's own result (1 ok, 0 failure).
uint32_t GetLevelBytes(uint8_t* out);
// Replay of 16-byte records, as QVReplaySignDataEx replays 20-byte ones (message 0x464, 5 ms).
void ReplayPoints(const PenPoint* points, uint32_t count);
void SetPenWidthScale(float scale);

}  // namespace zz::api
