/*
 * Checks output written to a file through a temporary one, and the conversion of wide names to
 * UTF-8. The fixture gives each test an empty folder, so counting its entries reveals a leftover
 * temporary file. A target is built on a path, written, then committed; the inner blocks end its
 * life before the folder is counted, because an uncommitted target cleans up when destroyed. The
 * conversion tests take iconv as the reference and also try input that has no valid encoding.
 */
#include "output/file_target.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using zz::output::FileTarget;
using zz::output::WideToUtf8;

namespace {

class FileTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zz-target-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Counts the top level only: a folder inside counts as one, whatever it holds.
  size_t Entries() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(FileTargetTest, CommitReplacesAnExistingFileWhole) {
  const fs::path p = dir_ / "sig.png";
  // The unnamed stream closes at the end of the statement, so "old" is on disk before the target
  // opens.
  std::ofstream(p) << "old";
  {
    FileTarget t(p.string());
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(Read(p), "old");  // untouched while the new one is written
    ASSERT_TRUE(t.Write("new content", 11));
    ASSERT_TRUE(t.Commit());
  }
  EXPECT_EQ(Read(p), "new content");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileTargetTest, NoCommitLeavesTheOldFileAndNoPartialOne) {
  const fs::path p = dir_ / "sig.pdf";
  std::ofstream(p) << "old";
  {
    FileTarget t(p.string());
    ASSERT_TRUE(t.Write("half", 4));
  }
  EXPECT_EQ(Read(p), "old");
  EXPECT_EQ(Entries(), 1u);
  {
    // Even with nothing written, dropping the target must not leave an empty fresh.svg; the one
    // entry is sig.pdf.
    FileTarget t((dir_ / "fresh.svg").string());
    ASSERT_TRUE(t.ok());
  }
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileTargetTest, FolderThatCannotTakeTheFileFails) {
  FileTarget missing((dir_ / "no" / "such" / "x.bmp").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.Write("x", 1));
  EXPECT_FALSE(missing.Commit());
  FileTarget empty("");
  EXPECT_FALSE(empty.ok());
  // The final name is a folder: the rename fails and the temporary file goes.
  fs::create_directories(dir_ / "taken");
  {
    FileTarget t((dir_ / "taken").string());
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t.Commit());
  }
  EXPECT_EQ(Entries(), 1u);
}

std::string IconvUtf8(const std::wstring& w) {
  iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
  // UTF-8 needs at most 4 bytes per character; the extra byte keeps the buffer non-empty. For
  // "a.png" that is 21 bytes, 16 stay unused, and the resize below keeps 5.
  std::string out(w.size() * 4 + 1, '\0');
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(w.data()));
  size_t inleft = w.size() * sizeof(wchar_t), outleft = out.size();
  char* o = out.data();
  const size_t r = iconv(cd, &in, &inleft, &o, &outleft);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1));
  out.resize(out.size() - outleft);
  return out;
}

TEST(WideToUtf8, AgreesWithIconvOnEveryLength) {
  // The last string sits on the edges of the 1, 2, 3 and 4 byte forms: 1 + 2 + 2 + 3 + 3 + 4 = 15
  // bytes.
  for (const std::wstring& w : {std::wstring(L"a.png"), std::wstring(L"\u00e9t\u00e9.jpg"),
                               std::wstring(L"\u7b7e\u540d.pdf"), std::wstring(L"\U0001F58A.svg"),
                               std::wstring(L"\u007f\u0080\u07ff\u0800\uffff\U00010000")}) {
    std::string out;
    ASSERT_TRUE(WideToUtf8(w.c_str(), out));
    EXPECT_EQ(out, IconvUtf8(w));
  }
}

TEST(WideToUtf8, RefusesWhatIsNotUnicode) {
  // Starts non-empty so that the check after the first refusal proves the output was cleared,
  // without even the valid 'a' before the surrogate.
  std::string out = "kept?";
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  const wchar_t too_big[] = {static_cast<wchar_t>(0x110000), 0};
  const wchar_t negative[] = {static_cast<wchar_t>(-1), 0};
  EXPECT_FALSE(WideToUtf8(surrogate, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(WideToUtf8(too_big, out));
  EXPECT_FALSE(WideToUtf8(negative, out));
  EXPECT_FALSE(WideToUtf8(nullptr, out));
  EXPECT_FALSE(WideToUtf8(L"", out));
}

}  // namespace
