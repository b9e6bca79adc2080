// mods_fixture.h -- each test gets a mods folder of its own (ZOLT_MODS_DIR)
// and reads the list, the report and the folder's contents back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods.h"
#include "mods_writer.h"
#include "test_env.h"

class ModsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = TestEnv::MakeTempDir("mods") + "/";
        setenv("ZOLT_MODS_DIR", dir_.c_str(), 1);
        unsetenv("ZOLT_MODS");
    }
    void TearDown() override
    {
        unsetenv("ZOLT_MODS");
        ModsWriter::TurnOffMods();
    }

    /** Writes the mod, as the packer ships it, into folder `folder` of the mods folder. */
    void Put(const std::string& folder, const ModsWriter::Mod& mod)
    {
        ASSERT_TRUE(ModsWriter::WriteFolder(dir_ + folder, ModsWriter::Files(mod)));
    }
    static ModsWriter::Mod Named(const std::string& id, const std::string& members = "")
    {
        ModsWriter::Mod m;
        m.id = id;
        m.members = members;
        return m;
    }

    /** The ids in load order, each followed by "/folder" when `folders`. */
    static std::vector<std::string> Order(bool folders = false)
    {
        std::vector<std::string> ids;
        for (int i = 0; i < Port_ModsCount(); i++)
            ids.push_back(std::string(Port_ModsInfo(i)->id) + (folders ? std::string("/") + Port_ModsInfo(i)->folder : ""));
        return ids;
    }
    static std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < Port_ModsReportCount(); i++)
            lines.push_back(Port_ModsReportLine(i));
        return lines;
    }

    /** Every file below `root` (links and folders by kind) with its bytes. */
    static std::map<std::string, std::string> Tree(const std::string& root)
    {
        std::map<std::string, std::string> tree;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string rel = std::filesystem::relative(it->path(), root).string();
            if (it->is_symlink())
                tree[rel] = "<link>";
            else if (it->is_directory())
                tree[rel + "/"] = "";
            else {
                const std::vector<uint8_t> b = TestEnv::ReadFile(it->path().string());
                tree[rel] = std::string(b.begin(), b.end());
            }
        }
        return tree;
    }
    static std::map<std::string, std::string> Tree(const std::vector<ModsWriter::File>& files)
    {
        std::map<std::string, std::string> tree;
        for (const ModsWriter::File& f : files) {
            tree[f.name] = f.bytes;
            for (size_t s = f.name.find('/'); s != std::string::npos; s = f.name.find('/', s + 1))
                tree[f.name.substr(0, s + 1)] = "";
        }
        return tree;
    }

    std::string dir_; // the mods folder, ending in "/"
};
