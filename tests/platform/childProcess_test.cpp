#include "platform/childProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/eventually.h"
#include "harness/files.h"

namespace {

namespace fs = std::filesystem;

// A shell reports what it was started with: its arguments, whether descriptor 57 (held open by
// the parent without close-on-exec) reached it, and where its standard output goes. The report is
// renamed into place so that the test never reads half of it.
constexpr const char* reporter =
    "out=$1; shift; out1=$(readlink /proc/$$/fd/1); "
    "{ printf '[%s]' \"$@\"; echo; if [ -e /dev/fd/57 ]; then echo inherited; else echo closed; fi; "
    "echo \"$out1\"; } > \"$out.part\" && mv \"$out.part\" \"$out\"";

TEST(childProcess, getsItsArgumentsAsGivenAndNoneOfTheParentsDescriptors) {
  const fs::path dir = fs::temp_directory_path() / ("vestacore_child_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string report = (dir / "report").string();
  const int held = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::fcntl(held, F_DUPFD, 57), 57) << "descriptor 57 is taken";

  ASSERT_TRUE(vc::platform::startDetachedChild("/bin/sh", {"-c", reporter, "sh", report, "a", "b c", "$HOME", ""}));
  ASSERT_TRUE(vc::test::eventually([&] { return fs::exists(report); }));
  EXPECT_EQ(vc::test::readFile(report), "[a][b c][$HOME][]\nclosed\n/dev/null\n");

  ::close(57);
  ::close(held);
  fs::remove_all(dir);
}

TEST(childProcess, aProgramThatCannotBeStartedIsReported) {
  EXPECT_FALSE(vc::platform::startDetachedChild("/nonexistent/program", {}));
}

}  // namespace
