// The one device object: all state of the pad link, from load to unload. Opening and closing the
// pad happen inside its lifetime any number of times; a use count decides when the open pad and
// everything that belongs to it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/hid_device.h"
#include "ink/draw_target.h"
#include "platform/gdi.h"
#include "platform/hid.h"
#include "platform/sync.h"
#include "zazaradaz/records.h"

namespace zz::device {

// Image of feature report 2 as the library writes it.
struct ModeReport {
  uint8_t reportId;  // 2
  uint8_t mode;      // bits 0-3 working mode; 0x20 one-shot flag; 0x40 pen disabled; 0x80 clear
  uint8_t param;     // 0, 0x80 or 1 to 5; one-shot
  uint8_t reserved[6];
};
static_assert(sizeof(ModeReport) == 9);

inline constexpr uint8_t kModeFlag20 = 0x20;
inline constexpr uint8_t kModePenDisabled = 0x40;
inline constexpr uint8_t kModeClearRequest = 0x80;

inline constexpr uint32_t kRingSize = 1024;
inline constexpr uint32_t kMsgPoints10 = 0x464;  // WM_USER + 100
inline constexpr uint32_t kMsgPoints15 = 0x465;  // WM_USER + 101

using ink::PointD;

// A drawing surface taken out of use: freed, and the bitmap it replaced selected back into the
// device context it was selected into, once the data lock can be had.
struct RetiredSurface {
  platform::GdiObject* bitmap;
  platform::GdiObject* previous;
  platform::GdiObject* brush;
  platform::DeviceContext* dc;
};

class SignPadDevice {
public:
  SignPadDevice();
  ~SignPadDevice();
  SignPadDevice(const SignPadDevice&) = delete;
  SignPadDevice& operator=(const SignPadDevice&) = delete;

  // Lifetime and the use count (device/sign_pad_device.cpp). Results 1 success, 0 failure.
  uint32_t Open(uint32_t overlapped);
  uint32_t IsOpen();
  uint32_t Acquire();
  // 1 when the pad is now closed. The last release takes what belongs to the open pad out of the
  // object under deviceLock and frees it after letting go; the surface only under the data lock.
  uint32_t Release();
  uint32_t Close();
  // Frees what belongs to the open pad; not to be called with deviceLock held.
  void ReleaseResources();
  void CreateSurface();
  void FillBackground();
  uint32_t GetUpdateRect(platform::Rect* rect);
  void SelectDeviceModel(const uint8_t version[8]);

  // Feature reports and report I/O (device/feature_reports.cpp).
  uint32_t ReadFeature4();
  uint32_t ReadFeature3();
  uint32_t ReadDecodeMode();
  uint32_t ReadVersion(uint8_t out[8]);
  uint32_t ReadSerial(uint8_t out[10]);
  uint32_t ReadLevel(uint8_t out[10]);
  uint32_t SendMode();
  void SetClearRequest(uint32_t on);
  void SetModeNibble(uint32_t mode);
  void SetPenEnabled(uint32_t on);
  void SetFlag20(uint32_t on);
  void SetParam80();
  void SetParam(uint16_t value);
  void ClearParam();
  uint32_t ReadReportAsync(uint8_t* buffer, uint32_t length, platform::hid::Overlapped* ov);
  // 0 error, 1 completed at once (event signalled), 2 pending.
  uint16_t ReadReportAsyncEx(uint8_t* buffer, uint32_t length, platform::hid::Overlapped* ov,
                             uint32_t* transferred);
  uint16_t WriteReportAsync(const uint8_t* buffer, uint32_t length,
                            platform::hid::Overlapped* ov, uint32_t* transferred);
  // Blocking, bounded by kReportWaitMs: a pad that does not answer ends them with 0.
  uint32_t ReadReport(uint8_t* buffer, uint32_t length, uint32_t* transferred);
  uint32_t WriteReport(const uint8_t* buffer, uint32_t length, uint32_t* transferred);

  // Reading threads (device/reader.cpp).
  // 1 when a reading thread runs (started now or before) or none is made for this report length;
  // 0 when none could be started: one that StopReader gave up on still runs, or no thread came.
  uint32_t StartReader();
  void StopReader();
  // Waits, within the stop's bound, for a reading thread that StopReader gave up on; true when
  // none is left. false at once on the reading thread itself (a host message callback).
  bool AwaitGivenUpReader();
  bool ReaderIsCurrent() const;  // the calling thread is the running reading thread
  uint32_t ReaderThread10();
  uint32_t ReaderThread15();
  // true while a reading thread is still inside its body (one that StopReader gave up on too).
  bool ReaderAlive() const;

  // Sample decoding and filters (device/decode.cpp). Results 1 record written/accepted, else 0.
  uint32_t DecodeSample10(const uint8_t* sample, PenPoint* record);
  uint32_t DecodeSample15(const uint8_t* sample, PenPointEx* record);
  uint32_t ValidatePoint(PenPoint* record);
  void FilterHover(PenPoint* record);
  // The key byte for masking and unmasking; 0 when no key cell is held.
  uint8_t KeyByte() const { return xorKey ? *xorKey : 0; }

  // Replay of point records (device/replay.cpp). The start copies the records and returns; a
  // request while the pad is closed, while a replay runs, or with no records is ignored.
  void StartReplayEx(const PenPointEx* points, uint32_t count);
  void StartReplay(const PenPoint* points, uint32_t count);
  uint32_t ReplayThreadEx();
  uint32_t ReplayThread();
  // Ends a running replay within kReportWaitMs and refuses new ones until AllowReplay; the two
  // bracket a close.
  void EndReplay();
  void AllowReplay();

  // Point processing and stroke drawing (ink/process_point.cpp). 1 when it wrote the area.
  uint32_t ProcessPoint(PenPoint* record, platform::Rect* area);

  // Image file of the surface (output/image_writer.cpp); the caller has started the imaging
  // layer. 1 saved, 0 not (no surface, margin outside 0 to 100, a name that is not Unicode, a
  // failed save, which leaves no file behind and an existing one as it was).
  int32_t OutputImageFile(const wchar_t* fileName, uint16_t format, int32_t margin);

  // Session-key exchange (channel/session_key.cpp).
  uint32_t InitSessionKey();
  uint32_t NegotiateSessionKey(uint8_t mode);
  uint32_t ReadDeviceMode();
  uint32_t SetDeviceMode(uint8_t mode);
  uint32_t ReadFeatureBlock(uint8_t* destination, uint32_t expectedLength);
  uint32_t WriteFeatureBlock(const uint8_t* data, uint32_t length);

  // Bound on every blocking wait for the pad: a report read or write, a pad-screen reply.
  static constexpr uint32_t kReportWaitMs = 2000;

  // Fields, in the order of the object's data model. Every field not set here starts at zero.
  std::unique_ptr<platform::Event> stopEvent;
  PenPoint* pointRing = nullptr;
  PenPointEx* pointRingEx = nullptr;
  PenPoint* replayPoints = nullptr;
  PenPointEx* replayPointsEx = nullptr;
  uint32_t replayCount = 0;
  // The replay thread, kept so that a close can end it; the stop asks it to end early.
  // replayLock guards the copy fields, the thread and replayBars.
  std::unique_ptr<platform::Thread> replayThread;
  platform::Event replayStop{true, false};
  std::mutex replayLock;
  uint32_t replayBars = 0;  // closes under way: no replay starts meanwhile
  uint32_t feature4Length = 0;
  uint32_t feature3Length = 0;
  uint8_t feature3Data[32] = {};
  uint8_t feature4Data[32] = {};
  float levelScale = 1.0f;
  float penWidthScale = 1.0f;
  uint32_t changed = 0;
  std::unique_ptr<platform::Mutex> dataMutex;
  platform::DeviceContext* hostDc = nullptr;
  int32_t clientWidth = 0;
  int32_t clientHeight = 0;
  uint32_t backgroundColor = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  float scaleX = 0.0f;
  float scaleY = 0.0f;
  float pressureFactor = 0.0f;
  float modeExtra = 0.0f;
  platform::Window* notifyWindow = nullptr;
  HidDeviceRecord hidDevice{};
  int32_t useCount = 0;
  uint32_t baseUse = 0;  // Open's use is held: Close drops it once, however often it is called
  platform::CriticalSection deviceLock;
  platform::Rect updateRect{0x7FFFFF, 0x7FFFFF, 0, 0};
  ModeReport modeReport{2, 0, 0, {}};
  uint32_t largeModel = 0;
  platform::hid::DeviceHandle deviceHandle = nullptr;
  std::unique_ptr<platform::Thread> readerThread;
  // StartReader and StopReader run on host threads and on the replay thread: readerThread and
  // givenUpReader change only under this lock. The running reader's id lets a stop from its own
  // callback return without it.
  std::mutex readerControl;
  std::atomic<std::thread::id> readerThreadId{};
  uint32_t inputReportLength = 0;
  int32_t decodeMode = -1;
  uint32_t xorEnabled = 0;
  uint8_t* xorKey = nullptr;
  // Ink state: the open stroke in surface pixels.
  PointD lastPoint{};
  PointD priorPoint{};
  PenPoint hoverLastPoint{3, 0, 0, 0};
  uint32_t strokeStart = 1;
  uint32_t firstSegment = 0;
  uint32_t endCapPending = 0;
  double lastWidth = 0.0;
  uint32_t surfaceReady = 0;
  ink::DrawTarget drawTarget;
  platform::GdiObject* surfaceBitmap = nullptr;
  platform::GdiObject* previousBitmap = nullptr;
  platform::GdiObject* backgroundBrush = nullptr;
  platform::DeviceContext* surfaceDc = nullptr;  // where surfaceBitmap is selected; hostDc may move
  std::vector<RetiredSurface> retiredSurfaces;   // under deviceLock; freed last one first
  std::unique_ptr<platform::Thread> givenUpReader;  // a reading thread StopReader gave up on
  uint8_t* padPublicKey = nullptr;
  uint16_t padPublicKeyLength = 0;
  uint16_t sessionKeyLength = 0;
  uint8_t* sessionKey = nullptr;
};

// Process-wide values beside the object. The pad ranges are held as integers (for the PDF
// writer) and as doubles (for the SVG writer), both set together by SelectDeviceModel.
extern uint32_t padOutputReportLength;  // 64 until the first open
extern uint32_t padInputReportLength;   // 10 until the first open
extern int32_t padRangeX;               // 2549
extern int32_t padRangeY;               // 1300
extern double padRangeXDouble;
extern double padRangeYDouble;

// The one instance, made by static initialisation when the library is loaded.
SignPadDevice& TheDevice();

// XORs the byte in place with the key byte.
inline void XorByte(uint8_t* byte, uint8_t key) { *byte ^= key; }

}  // namespace zz::device
