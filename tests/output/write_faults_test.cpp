// Faults on the way out, for every writer: a disk that fills up in the middle of a save (a file
// size limit), a folder that cannot take the file, and a name that is a folder. Each save returns
// 0, leaves no partial file, and an existing file of that name stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/sim_pad.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz {
namespace {

namespace fs = std::filesystem;

// The writers, each saving a signature of a few strokes under a narrow path.
struct Writer {
  const char* name;
  std::function<int32_t(const std::string&)> save;
};

std::vector<PenPointEx> Records() {
  std::vector<PenPointEx> r;
  for (uint32_t s = 0; s < 6; ++s) {
    for (uint32_t i = 0; i < 80; ++i) {
      r.push_back({0, 300 + s * 300 + i * 4, 300 + i * 9, 200 + (i * 37) % 700, 0});
    }
    r.push_back({3, 0, 0, 0, 0});
  }
  return r;
}

std::vector<Writer> Writers() {
  static const std::vector<PenPointEx> records = Records();
  auto count = static_cast<uint32_t>(records.size());
  std::vector<Writer> w = {
      {"svg", [count](const std::string& p) {
         return QVOutputSvgFile(records.data(), count, p.c_str(), 0, 800, 500);
       }},
      {"pdf", [count](const std::string& p) {
         return QVOutputPdfFile(records.data(), count, p.c_str(), 0);
       }},
  };
  for (uint16_t format : {0, 1, 2, 3}) {
    w.push_back({"image", [format](const std::string& p) {
                   const std::wstring wide(p.begin(), p.end());
                   return QVOutputImageFile(wide.c_str(), format, 10);
                 }});
  }
  return w;
}

class WriteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zz-faults-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // A surface with a signature on it, for the image writer.
    pad_ = bus_.AddPad();
    window_ = zzHostCreateWindow(800, 500);
    dc_ = zzHostCreateDC();
    DeviceInfoBlock info;
    ASSERT_EQ(QVInitalize(window_, window_, dc_, &info), 0);
    zzHostSetMessageBoxHook([](void*, const char*, const char*) {}, nullptr);
  }
  void TearDown() override {
    zzHostSetMessageBoxHook(nullptr, nullptr);
    QVFinalize();
    zzHostDestroyDC(dc_);
    zzHostDestroyWindow(window_);
    fs::remove_all(dir_);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> Entries(const fs::path& d) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
    return out;
  }

  fs::path dir_;
  sim::SimBus bus_;
  std::shared_ptr<sim::SimPad> pad_;
  ZzWindow* window_ = nullptr;
  ZzDeviceContext* dc_ = nullptr;
};

TEST_F(WriteFaults, ADiskThatFillsUpMidSaveKeepsTheOldFile) {
  const fs::path file = dir_ / "signature";
  // The limit stands for a full disk: writes past it fail with EFBIG instead of a signal.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    std::ofstream(file) << "the signature saved before";
    rlimit small = saved;
    small.rlim_cur = 600;  // every writer's document is larger
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = w.save(file.string());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Read(file), "the signature saved before");
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"signature"});
    // Without the limit the same save goes through.
    EXPECT_EQ(w.save(file.string()), 1);
    EXPECT_GT(fs::file_size(file), 600u);
  }
  sigaction(SIGXFSZ, &old, nullptr);
}

TEST_F(WriteFaults, AFolderThatCannotTakeTheFile) {
  // A folder made read-only stops anyone but root; below a regular file nothing can be made.
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  std::ofstream(dir_ / "plain") << "x";
  std::vector<fs::path> targets = {dir_ / "plain" / "sig", dir_ / "missing" / "sig"};
  if (geteuid() != 0) targets.push_back(locked / "sig");
  for (const Writer& w : Writers()) {
    for (const fs::path& t : targets) {
      SCOPED_TRACE(std::string(w.name) + " " + t.string());
      EXPECT_EQ(w.save(t.string()), 0);
    }
  }
  EXPECT_TRUE(Entries(locked).empty());
  EXPECT_EQ(Read(dir_ / "plain"), "x");
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(WriteFaults, ANameThatIsAFolder) {
  const fs::path folder = dir_ / "taken";
  fs::create_directories(folder);
  std::ofstream(folder / "inside") << "kept";
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.save(folder.string()), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Read(folder / "inside"), "kept");
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"taken"});
  }
}

}  // namespace
}  // namespace zz
