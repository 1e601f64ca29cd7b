/*
 * Runs the real host program without a key and checks what it prints while it searches the driver
 * folder. A temporary documents tree is filled with test drivers under chosen names, the host is
 * started with an environment pointing there, and its output is compared after it ends. Further
 * cases cover how the documents folder is found and which command lines must stay silent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extioTestSupport.h"

namespace {

using vc::extio_test::documentsTree;
using vc::extio_test::hostProcess;
using vc::extio_test::lines;

// A name is tried when it starts with ExtIO_ or extio_ and contains .dll, not necessarily at its
// end: ExtIO_D.dll.bak is tried, while EXTIO_C.dll, ExtIOx.dll and Tool_ExtIO_J.dll are passed
// over.
TEST(extioDiscovery, triesTheDriversByTheNameRuleAndListsTheUsableOnes) {
  documentsTree docs("discovery");
  docs.addDriver("ExtIO_Test.dll", "ExtIO_A.dll");
  docs.addDriver("ExtIO_Float.dll", "extio_b.dll");
  docs.addDriver("ExtIO_Test.dll", "EXTIO_C.dll");
  docs.addDriver("ExtIO_Test.dll", "ExtIOx.dll");
  docs.addDriver("ExtIO_Test.dll", "ExtIO_D.dll.bak");
  docs.addDriver("ExtIO_Type4.dll", "ExtIO_E.dll");
  docs.addDriver("ExtIO_NoInit.dll", "ExtIO_F.dll");
  docs.addDriver("ExtIO_FailInit.dll", "ExtIO_G.dll");
  docs.addFile("ExtIO_H.dll", "not a shared object\n");
  docs.addDriver("ExtIO_Int24.dll", "ExtIO_I.dll");
  docs.addDriver("ExtIO_Test.dll", "ExtIO_");
  docs.addDriver("ExtIO_Test.dll", "Tool_ExtIO_J.dll");
  docs.addFile("readme.txt", "drivers\n");
  std::filesystem::create_directory(docs.driverFolder / "ExtIO_sub");

  hostProcess host({}, {{"XDG_DOCUMENTS_DIR", docs.documents.string()}}, docs.tree.root());
  ASSERT_EQ(host.wait(), 0);

  const std::string folder = docs.driverFolder.string();
  auto discovered = [](const std::string& name, int type) {
    return std::vector<std::string>{"VestaTest Pattern " + std::to_string(type), "@DISCOVERED " + name};
  };
  std::vector<std::string> expected{"Searching " + folder};
  // Builds the lines of a driver that could be loaded. The file ExtIO_H.dll is added by hand below
  // because a failed load prints neither "dll loaded" nor "freed ".
  auto tried = [&](const std::string& name, const std::vector<std::string>& between) {
    expected.insert(expected.end(), {"", "trying " + name, "dll loaded"});
    expected.insert(expected.end(), between.begin(), between.end());
    expected.push_back("freed ");
  };
  tried("ExtIO_A.dll", discovered("ExtIO_A.dll", 3));
  tried("ExtIO_D.dll.bak", discovered("ExtIO_D.dll.bak", 3));
  tried("ExtIO_E.dll", {"VestaTest Pattern 4", "soundcard input not supported"});
  tried("ExtIO_F.dll", {});
  tried("ExtIO_G.dll", {"InitWH failed "});
  expected.insert(expected.end(), {"", "trying ExtIO_H.dll", "failed to load dll" + folder + "/ExtIO_H.dll"});
  tried("ExtIO_I.dll", discovered("ExtIO_I.dll", 5));
  // Upper case sorts before lower case, so extio_b.dll comes last although it was added second.
  tried("extio_b.dll", discovered("extio_b.dll", 7));
  EXPECT_EQ(lines(host.output(), "\r\n"), expected);
}

TEST(extioDiscovery, theDocumentsFolderComesFromTheXdgUserDirectories) {
  vc::extio_test::tempTree tree("documents");
  const std::string root = tree.root().string();
  std::filesystem::create_directories(tree.root() / "config");
  std::ofstream(tree.root() / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  std::filesystem::create_directories(tree.root() / "absolute");
  std::ofstream(tree.root() / "absolute" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << root << "/Elsewhere\"\n";

  struct folderCase {
    std::map<std::string, std::string> env;
    std::string documents;
  };
  // From first to last: the variable wins over the file, an empty variable counts as unset and
  // $HOME in the file is expanded, an absolute path is taken as it is, and without a file the
  // folder is Documents under HOME.
  const folderCase cases[] = {
      {{{"XDG_DOCUMENTS_DIR", root + "/Direct"}, {"HOME", root}, {"XDG_CONFIG_HOME", root + "/config"}}, root + "/Direct"},
      {{{"XDG_DOCUMENTS_DIR", ""}, {"HOME", root}, {"XDG_CONFIG_HOME", root + "/config"}}, root + "/Papers"},
      {{{"XDG_DOCUMENTS_DIR", ""}, {"HOME", root}, {"XDG_CONFIG_HOME", root + "/absolute"}}, root + "/Elsewhere"},
      {{{"XDG_DOCUMENTS_DIR", ""}, {"HOME", root}, {"XDG_CONFIG_HOME", root + "/none"}}, root + "/Documents"},
  };
  for (const auto& c : cases) {
    hostProcess host({}, c.env, tree.root());
    ASSERT_EQ(host.wait(), 0);
    const auto out = lines(host.output(), "\r\n");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "Searching " + c.documents + "/VestaRig/ExtIO_64bit");
  }
}

TEST(extioDiscovery, otherCommandLinesDoNothing) {
  documentsTree docs("args");
  // With a usable driver in the folder, a search started by mistake would print something and fail
  // the checks below.
  docs.addDriver("ExtIO_Test.dll", "ExtIO_A.dll");
  const std::vector<std::vector<std::string>> commandLines = {
      {"Run"}, {"run", "ExtIO_A.dll"}, {"Run", "ExtIO_A.dll", "extra"}, {"list"}};
  for (const auto& args : commandLines) {
    hostProcess host(args, {{"XDG_DOCUMENTS_DIR", docs.documents.string()}}, docs.tree.root());
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.output(), "");
    EXPECT_EQ(host.errors(), "");
  }
}

}  // namespace
