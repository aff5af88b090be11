// The screen of the simulated pad: takes block headers and data over output report 6,
// reassembles the picture, and answers each block and the whole picture in input reports, with an
// acknowledgement unless a test scripts another answer. Tests and examples only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/sim_pad.h"

namespace zz::sim {

class SimScreen {
 public:
  enum class Reply {
    Ack,      // D0 00 with the acknowledgement value
    Error1,   // E1 01
    Error2,   // E1 02
    Error3,   // E1 03
    Unknown,  // D0 01: neither an acknowledgement nor a known error
    Silence,  // no reply at all
  };
  struct Header {
    uint8_t index;
    uint8_t width;
    uint8_t height;
  };

  // Installs itself as the pad's output handler; the destructor takes it out again.
  explicit SimScreen(std::shared_ptr<SimPad> pad);
  ~SimScreen();
  SimScreen(const SimScreen&) = delete;
  SimScreen& operator=(const SimScreen&) = delete;

  // Answers for the next replies, in order; after them every reply acknowledges.
  void ScriptReplies(std::vector<Reply> replies);
  // The value that acknowledgements carry (bytes 3 to 6, low byte first).
  void SetAckValue(uint32_t value);
  // Data sent without a block header (a bare data transfer): the pad takes this many bytes and
  // answers once.
  void ExpectPayload(uint32_t bytes);

  std::vector<Header> Headers() const;
  // The picture's bytes as they arrived, across all blocks (the pad's width and height fields
  // are 8 bits wide, so the picture's size is taken from the header's values).
  std::vector<uint8_t> Picture() const;
  uint32_t RepliesSent() const;  // replies pushed, silence not counted

 private:
  bool OnOutput(const uint8_t* data, uint32_t length);
  void Answer();  // under mutex_

  std::shared_ptr<SimPad> pad_;
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  uint32_t ackValue_ = 0;
  std::vector<Header> headers_;
  std::vector<uint8_t> picture_;
  uint32_t pictureLeft_ = 0;  // bytes of the picture still to come after this block
  uint32_t blockLeft_ = 0;    // bytes of the current block still to come
  bool inBlock_ = false;
  bool finalReply_ = false;   // the block ends a picture: one more reply follows
  uint32_t replies_ = 0;
};

}  // namespace zz::sim
