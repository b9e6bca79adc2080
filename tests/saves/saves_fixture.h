// saves_fixture.h -- the store's tests each get an empty preference folder of
// their own, and read its saves/default/ folder back as files and texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio.h"
#include "fresh_process.h"
#include "port_content.h"
#include "port_saves.h"
#include "rename_fault.h"
#include "save_writer.h"
#include "saves_switch.h"
#include "test_env.h"

class SaveStore : public ::testing::Test {
protected:
    static constexpr const char* kParentPref = "SAVES_TEST_PREF";
    /** The environment that points a fresh process of the test at this test's folder. */
    std::vector<std::string> InThisFolder() const { return {std::string(kParentPref) + "=" + pref_}; }

    void SetUp() override
    {
        const char* pref = getenv("ZOLT_PREF_DIR");
        oldPref_ = pref ? pref : "";
        // A fresh process of the test works in its parent's folder.
        const char* parent = TestEnv::IsFreshProcess() ? getenv(kParentPref) : nullptr;
        pref_ = parent ? parent : TestEnv::MakeTempDir("pref");
        setenv("ZOLT_PREF_DIR", pref_.c_str(), 1);
        dir_ = pref_ + "/saves/default/";
        Port_SavesForget();
        Port_ContentReset();
    }
    void TearDown() override
    {
        Port_SavesTestFailAfterTemp(0);
        RenameFault::Set(nullptr);
        Port_SavesForget();
        Port_ContentReset();
        setenv("ZOLT_PREF_DIR", oldPref_.c_str(), 1);
    }

    /** A save of this game's kind; each `n` gives another text (`slots` labelled slots, from 1 to 8). */
    static std::vector<u8> Variant(int n, int slots = 1)
    {
        auto save = SaveWriter::Empty(SaveWriter::Kind::Zolt);
        save->settings.difficulty = n;
        for (int s = 0; s < slots; s++) {
            SaveWriter::Label(save.get(), s, "SAVE" + std::to_string(s));
            save->zolt[s].cars[s] = 1;
        }
        return SaveWriter::Bytes(*save);
    }

    static BOOL Write(const std::vector<u8>& file) { return Port_SavesWrite("zolt", file.data(), u32(file.size())); }
    /** The store's read; empty when it answers 0. */
    static std::vector<u8> Read()
    {
        std::vector<u8> file(SAVE_FK_SIZE, 0xEE);
        return Port_SavesRead("zolt", file.data(), u32(file.size())) ? file : std::vector<u8>();
    }

    /** The names in the profile folder (folders end in "/"), sorted. */
    std::vector<std::string> Files(const std::string& sub = "") const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_ + sub, ec))
            names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Text(const std::string& name) const
    {
        const std::vector<uint8_t> b = TestEnv::ReadFile(dir_ + name);
        return std::string(b.begin(), b.end());
    }
    void Put(const std::string& name, const std::string& text) const
    {
        ASSERT_TRUE(TestEnv::WriteFile(dir_ + name, text.data(), text.size()));
    }

    enum class Sha { None, Good, Bad };
    /** Whether a text ends in a sha256 line, and whether that line is the hash of every byte before it. */
    static Sha ShaOf(const std::string& text)
    {
        size_t end = text.size();
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
            end--;
        const size_t nl = end ? text.rfind('\n', end - 1) : std::string::npos;
        const size_t start = nl == std::string::npos ? 0 : nl + 1;
        const std::string line = text.substr(start, end - start);
        if (line.size() != 75 || line.compare(0, 11, "// sha256: ") != 0)
            return Sha::None;
        return SaveWriter::ShaLine(text.substr(0, start)) == line + "\n" ? Sha::Good : Sha::Bad;
    }

    std::string pref_, dir_, oldPref_;
};
