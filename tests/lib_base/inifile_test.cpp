/*
 * Runs tIniFile against files in temporary folders. Writes are checked on an existing file and on
 * a new one: they update or append keys in place, keep every other line, and write the CRLF line
 * ends shown. Reads are checked with a default section, for names listed into a tAutoArray and for
 * deletion. A missing file, and an empty file name that only returns defaults, are covered too.
 */
#include "lib_base/inifile.h"
#include "support/temp_dir.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Copies each tString of the list, in order, into a plain vector so whole lists compare at once.
std::vector<std::string> Names(tAutoArray<tString>& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.Get(i)->c_str());
    return names;
}

TEST(IniFileTest, TheClientSectionIsAddedAndEveryOtherLineKept) {
    TempDir dir;
    const std::string path = dir.File("client.ini");
    // The file uses CRLF line ends and already has [_DBG_TEMP] with a server key. The expected
    // text shows server updated in place and the new keys appended at the end of that section,
    // also with CRLF.
    WriteFile(path, "[General]\r\nLanguage=EN\r\n; keep me\r\n\r\n[_DBG_TEMP]\r\nserver=old\r\n");
    tIniFile ini(path.c_str());
    EXPECT_STREQ(path.c_str(), ini.FileName());
    EXPECT_STREQ("", ini.DefaultSection());
    // Each Write call returns nonzero on success.
    EXPECT_NE(0, ini.WriteString("_DBG_TEMP", "server", "srv.example.com"));
    EXPECT_NE(0, ini.WriteInt("_DBG_TEMP", "port", 1234));
    // A true bool is stored as "1".
    EXPECT_NE(0, ini.WriteBool("_DBG_TEMP", "SecureConnection", true));
    EXPECT_EQ(
        "[General]\r\nLanguage=EN\r\n; keep me\r\n\r\n[_DBG_TEMP]\r\nserver=srv.example.com\r\n"
        "port=1234\r\nSecureConnection=1\r\n",
        ReadFile(path));

    TempDir fresh;
    const std::string created = fresh.File("R.ini");
    // The file does not exist yet; the first write creates it, section header included.
    tIniFile newFile(created.c_str());
    newFile.WriteString("_DBG_TEMP", "server", "ADDR");
    newFile.WriteInt("_DBG_TEMP", "port", 1234);
    newFile.WriteBool("_DBG_TEMP", "SecureConnection", true);
    EXPECT_EQ("[_DBG_TEMP]\r\nserver=ADDR\r\nport=1234\r\nSecureConnection=1\r\n",
              ReadFile(created));
}

TEST(IniFileTest, ReadsWithTheDefaultSection) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    // Spaces around '=' in "Name = Alpha", a 300-character value and a second section with the
    // same key name.
    WriteFile(path, "[Main]\nName = Alpha\nCount=42\nOn=7\nOff=0\n"
                    "Long=" +
                        std::string(300, 'x') + "\n[Other]\nName=Beta\n");
    tIniFile ini(path.c_str(), "Main");
    tString out;
    // A null section means the default one, "Main". Key and section names match regardless of
    // case, and the spaces around the value are dropped.
    ini.GetString(nullptr, "name", "d", out);
    EXPECT_EQ(out, "Alpha");
    ini.GetString("other", "name", "d", out);
    EXPECT_EQ(out, "Beta");
    ini.GetString(nullptr, "missing", "dflt", out);
    EXPECT_EQ(out, "dflt");
    ini.GetString(nullptr, "Long", "", out);
    // The 300-character value comes back cut to 254 characters.
    EXPECT_EQ(254, out.Length());
    EXPECT_EQ(42, ini.GetInt(nullptr, "Count", 0));
    EXPECT_EQ(9, ini.GetInt(nullptr, "None", 9));
    // A value of 7 reads as true and 0 as false; a missing key gives the default.
    EXPECT_TRUE(ini.GetBool(nullptr, "On", false));
    EXPECT_FALSE(ini.GetBool(nullptr, "Off", true));
    EXPECT_TRUE(ini.GetBool(nullptr, "None", true));

    // SetFile keeps what it is given null for.
    EXPECT_EQ(static_cast<int>(path.size()), ini.SetFile(nullptr, "Other"));
    ini.GetString(nullptr, "Name", "d", out);
    EXPECT_EQ(out, "Beta");
    // The reverse: a null section keeps "Other" while the file is set again.
    ini.SetFile(path.c_str(), nullptr);
    EXPECT_STREQ("Other", ini.DefaultSection());

    tIniFile noDefault(path.c_str());
    EXPECT_EQ(0, noDefault.GetInt(nullptr, "Count", 77)); // empty section: 0, whatever the default
    EXPECT_EQ(42, noDefault.GetInt("Main", "Count", 77));
}

TEST(IniFileTest, NamesDeletionAndMissingFiles) {
    TempDir dir;
    const std::string path = dir.File("n.ini");
    WriteFile(path, "[A]\nx=1\ny=2\n[B]\nz=3\n");
    tIniFile ini(path.c_str(), "A");
    tAutoArray<tString> names;
    names.Add(new tString("kept"));
    // GetSectionNames appends to the list without clearing it, so "kept" stays first.
    ini.GetSectionNames(names);
    EXPECT_EQ((std::vector<std::string>{"kept", "A", "B"}), Names(names));
    tAutoArray<tString> keys;
    ini.GetKeyNames(nullptr, keys);
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), Names(keys));

    // With a null section DeleteKey works on the default section "A". After both deletions the
    // file holds only [A] and y.
    EXPECT_NE(0, ini.DeleteKey(nullptr, "x"));
    EXPECT_NE(0, ini.DeleteSection("B"));
    EXPECT_EQ("[A]\ny=2\n", ReadFile(path));

    // A file that does not exist yields no section names and raises nothing.
    tIniFile missing(dir.File("none.ini").c_str());
    tAutoArray<tString> none;
    missing.GetSectionNames(none);
    EXPECT_EQ(0, none.Count());

    // With an empty file name, reads return their defaults and writes return 0.
    tIniFile profile("");
    tString out;
    profile.GetString("A", "x", "d", out);
    EXPECT_EQ(out, "d");
    EXPECT_EQ(5, profile.GetInt("A", "x", 5));
    EXPECT_EQ(0, profile.WriteString("A", "x", "1"));
}

} // namespace
