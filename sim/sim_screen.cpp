/*
 * Plays the screen's side of the picture protocol on top of a simulated pad. Each output report
 * the pad passes on goes through one small state machine: a block header sets how many bytes to
 * expect, data reports count them down, and the last one triggers the reply. Replies leave through
 * the pad's own input reports, so the host reads them as it reads pen samples. One mutex covers
 * the state machine, the script and the records that tests read.
 */
#include "sim/sim_screen.h"

#include <algorithm>

#include "padscreen/screen_commands.h"

namespace zz::sim {

// The handler captures this, so the destructor must take it out before the members go; the shared
// pointer keeps the pad alive until then.
SimScreen::SimScreen(std::shared_ptr<SimPad> pad) : pad_(std::move(pad)) {
  pad_->SetOutputHandler(
      [this](const uint8_t* data, uint32_t length) { return OnOutput(data, length); });
}

SimScreen::~SimScreen() { pad_->SetOutputHandler(nullptr); }

void SimScreen::ScriptReplies(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  script_.assign(replies.begin(), replies.end());
}

void SimScreen::SetAckValue(uint32_t value) {
  std::lock_guard lock(mutex_);
  ackValue_ = value;
}

// Opens a block by hand. With finalReply_ false the end brings one answer, and the bytes are
// appended to whatever picture_ already holds.
void SimScreen::ExpectPayload(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  inBlock_ = true;
  blockLeft_ = bytes;
  pictureLeft_ = 0;
  finalReply_ = false;
}

std::vector<SimScreen::Header> SimScreen::Headers() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

std::vector<uint8_t> SimScreen::Picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

uint32_t SimScreen::RepliesSent() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

bool SimScreen::OnOutput(const uint8_t* data, uint32_t length) {
  // The length check also keeps length - 2 below from wrapping round.
  if (length < 2 || data[0] != padscreen::kScreenReportId) return true;
  std::lock_guard lock(mutex_);
  if (!inBlock_) {
    // Between blocks only commands arrive; a block header opens the next block.
    if (length >= 6 && data[1] == 0xC1 && data[2] == 2) {
      const Header h{data[3], data[4], data[5]};
      headers_.push_back(h);
      if (h.index == 0) {
        picture_.clear();
        pictureLeft_ = uint32_t{h.width} * h.height * 2;
      }
      // Later headers draw on what block 0 left: 100 by 2 gives 400 bytes in all.
      blockLeft_ = std::min(pictureLeft_, padscreen::kScreenBlockBytes);
      pictureLeft_ -= blockLeft_;
      finalReply_ = pictureLeft_ == 0;
      inBlock_ = blockLeft_ > 0;
    }
    return true;
  }
  // A data report: payload in bytes 1 to length - 2, the last byte always 0.
  const uint32_t carried = std::min(length - 2, blockLeft_);
  picture_.insert(picture_.end(), data + 1, data + 1 + carried);
  blockLeft_ -= carried;
  if (blockLeft_ == 0) {
    inBlock_ = false;
    Answer();
    if (finalReply_) Answer();
    finalReply_ = false;
  }
  return true;
}

void SimScreen::Answer() {
  Reply reply = Reply::Ack;
  if (!script_.empty()) {
    reply = script_.front();
    script_.pop_front();
  }
  if (reply == Reply::Silence) return;
  // One byte more than the sample length, for the report ID; the size checks below allow for very
  // short samples.
  std::vector<uint8_t> report(size_t{pad_->options().sampleLength} + 1, 0);
  report[0] = pad_->SampleReportId();
  const uint8_t kind[] = {0xD0, 0xE1, 0xE1, 0xE1, 0xD0};
  const uint8_t code[] = {0x00, 0x01, 0x02, 0x03, 0x01};
  const auto r = static_cast<size_t>(reply);
  if (report.size() > 2) {
    report[1] = kind[r];
    report[2] = code[r];
  }
  for (size_t i = 0; i < 4 && 3 + i < report.size(); ++i) {
    report[3 + i] = static_cast<uint8_t>(ackValue_ >> (8 * i));
  }
  // Runs with mutex_ held, so an input sink must not call back into this object.
  pad_->PushInput(report);
  ++replies_;
}

}  // namespace zz::sim
