// The loader's layering: every include of a loader file runs down the layers
// loader/CMakeLists.txt lists (read from the sources), and no two files call
// each other round a loop (read from the host build's objects, so a call
// through a header several files implement counts as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Faults = std::vector<std::string>;

// --- Includes ---------------------------------------------------------------------------

// Paths relative to loader/, as the includes name them after "loader/".
struct Source {
    std::string path;
    std::vector<std::string> includes;
};

// Top first; each rank one folder, or folders side by side ("a,b").
using Layers = std::vector<std::vector<std::string>>;

Layers parse_layers(const std::string& text) {
    Layers layers;
    std::istringstream ranks(text);
    for (std::string rank; ranks >> rank;) {
        layers.emplace_back();
        std::istringstream folders(rank);
        for (std::string folder; std::getline(folders, folder, ',');)
            layers.back().push_back(folder);
    }
    return layers;
}

struct Place {
    std::string folder;  // empty: in no layer
    size_t rank = 0;
};

// The deepest listed folder that holds the file.
Place place_of(const Layers& layers, const std::string& path) {
    Place place;
    for (size_t rank = 0; rank < layers.size(); ++rank)
        for (const std::string& folder : layers[rank])
            if (path.starts_with(folder + "/") && folder.size() > place.folder.size())
                place = Place{folder, rank};
    return place;
}

Faults include_faults(const Layers& layers, const std::vector<Source>& sources) {
    Faults faults;
    std::map<std::string, size_t> files_in;
    for (const Source& s : sources) {
        const Place from = place_of(layers, s.path);
        if (from.folder.empty()) {
            faults.push_back(s.path + " is in no layer");
            continue;
        }
        ++files_in[from.folder];
        for (const std::string& included : s.includes) {
            const Place to = place_of(layers, included);
            if (to.folder.empty())
                faults.push_back(s.path + " includes " + included + ", in no layer");
            else if (to.folder != from.folder && to.rank <= from.rank)
                faults.push_back(s.path + " includes " + included +
                                 (to.rank == from.rank ? ", beside its layer" : ", a layer up"));
        }
    }
    for (const auto& rank : layers)
        for (const std::string& folder : rank)
            if (files_in[folder] == 0) faults.push_back("layer " + folder + " has no files");
    return faults;
}

std::vector<Source> read_sources(const fs::path& root) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"loader/([^"]+)\")");
    std::vector<Source> sources;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        Source s{fs::relative(entry.path(), root).generic_string(), {}};
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, kInclude)) s.includes.push_back(m[1]);
        sources.push_back(s);
    }
    return sources;
}

// --- Calls ------------------------------------------------------------------------------

// One object file's global symbols: those it defines and those it uses.
struct Object {
    std::string file;
    std::set<std::string> defines;
    std::set<std::string> uses;
};

Faults call_loops(const std::vector<Object>& objects) {
    std::map<std::string, std::string> definer;
    for (const Object& o : objects)
        for (const std::string& symbol : o.defines)
            definer[symbol] = o.file;
    std::map<std::string, std::set<std::string>> calls;
    for (const Object& o : objects)
        for (const std::string& symbol : o.uses)
            if (auto it = definer.find(symbol); it != definer.end() && it->second != o.file)
                calls[o.file].insert(it->second);

    // Depth first; a call back into the path walked so far closes a loop.
    Faults faults;
    std::map<std::string, int> seen;  // 1: on the path, 2: done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& file) {
        seen[file] = 1;
        path.push_back(file);
        for (const std::string& next : calls[file]) {
            if (seen[next] == 1) {
                std::string loop = "loop:";
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
                    loop += " " + *it + " ->";
                faults.push_back(loop + " " + next);
            } else if (seen[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        seen[file] = 2;
    };
    for (const Object& o : objects)
        if (seen[o.file] == 0) visit(o.file);
    return faults;
}

// The host build: every source but the DOS backend's. nm -A: "LIB:MEMBER:VALUE
// KIND NAME", VALUE blank for a used symbol. Weak definitions (inline
// functions from headers) are every includer's own.
std::vector<Object> read_library(const std::vector<Source>& sources) {
    std::map<std::string, std::string> source_of;  // "write.cpp.o" -> "flash/write.cpp"
    for (const Source& s : sources)
        if (s.path.ends_with(".cpp") && !s.path.starts_with("machine/dos/")) {
            const std::string member = fs::path(s.path).filename().string() + ".o";
            EXPECT_EQ(source_of.count(member), 0u) << member << " names two sources";
            source_of[member] = s.path;
        }
    const std::string command = std::string(FLASHLDR_NM) + " -A " + FLASHLDR_LOADER_HOST_LIBRARY;
    FILE* nm = popen(command.c_str(), "r");
    EXPECT_NE(nm, nullptr) << command;
    std::map<std::string, Object> objects;
    static const std::regex kLine(R"(^.*:([^:]+):[0-9a-f ]* ([A-Za-z]) (\S+)$)");
    char buffer[4096];
    while (nm != nullptr && fgets(buffer, sizeof buffer, nm) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) continue;
        const auto source = source_of.find(m[1]);
        EXPECT_NE(source, source_of.end()) << "no loader source for " << m[1];
        if (source == source_of.end()) continue;
        Object& o = objects[source->second];
        o.file = source->second;
        const char kind = m[2].str()[0];
        if (kind == 'U') o.uses.insert(m[3]);
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'R') o.defines.insert(m[3]);
    }
    if (nm != nullptr) {
        EXPECT_EQ(pclose(nm), 0) << command;
    }
    std::vector<Object> list;
    for (auto& [file, o] : objects)
        list.push_back(o);
    return list;
}

// --- The loader -------------------------------------------------------------------------

class LayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        sources_ = read_sources(fs::path(FLASHLDR_SOURCE_DIR) / "loader");
        ASSERT_GT(sources_.size(), 10u);
    }
    std::vector<Source> sources_;
};

TEST_F(LayersTest, EveryIncludeRunsDownTheLayers) {
    const Layers layers = parse_layers(FLASHLDR_LOADER_LAYERS);
    ASSERT_GE(layers.size(), 2u) << "the list reached the test";
    EXPECT_EQ(include_faults(layers, sources_), Faults{})
        << "layers, top first: " << FLASHLDR_LOADER_LAYERS;
}

TEST_F(LayersTest, NoFilesCallEachOtherInALoop) {
    const std::vector<Object> objects = read_library(sources_);
    ASSERT_GT(objects.size(), 10u) << "the host build's objects were read";
    EXPECT_EQ(call_loops(objects), Faults{});
}

// --- The checks themselves --------------------------------------------------------------

TEST(LayersCheckTest, EachIncludeFaultIsFound) {
    const Layers layers = parse_layers("shell console,flash state");
    // One file in each layer, to which a case adds its own.
    const std::vector<Source> kBase = {
        {"shell/menu.cpp", {"shell/menu.h", "console/screen.h", "flash/flash.h", "state/state.h"}},
        {"shell/menu.h", {"console/screen.h"}},
        {"console/screen.h", {}},
        {"flash/flash.h", {"state/state.h"}},
        {"state/state.h", {}}};
    struct Case {
        const char* name;
        std::vector<Source> extra;
        Faults faults;
    };
    const Case cases[] = {
        {"down_and_within_a_folder", {}, {}},
        {"a_layer_up",
         {{"flash/write.cpp", {"flash/flash.h", "shell/menu.h"}}},
         {"flash/write.cpp includes shell/menu.h, a layer up"}},
        {"two_layers_up",
         {{"state/state.cpp", {"state/state.h", "shell/menu.h"}}},
         {"state/state.cpp includes shell/menu.h, a layer up"}},
        {"beside_its_layer",
         {{"flash/write.cpp", {"console/screen.h"}}},
         {"flash/write.cpp includes console/screen.h, beside its layer"}},
        {"a_folder_not_listed", {{"extra/thing.cpp", {}}}, {"extra/thing.cpp is in no layer"}},
        {"an_include_of_no_layer",
         {{"console/screen.cpp", {"extra/thing.h"}}},
         {"console/screen.cpp includes extra/thing.h, in no layer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Source> sources = kBase;
        sources.insert(sources.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(include_faults(layers, sources), c.faults);
    }
    EXPECT_EQ(include_faults(layers, {{"shell/menu.cpp", {}}, {"state/state.h", {}}}),
              (Faults{"layer console has no files", "layer flash has no files"}));
}

TEST(LayersCheckTest, EachCallLoopIsFound) {
    struct Case {
        const char* name;
        std::vector<Object> objects;
        Faults faults;
    };
    const Case cases[] = {
        {"calls_one_way",
         {{"shell/menu.cpp", {"menu_loop"}, {"cmd_backup", "state", "printf"}},
          {"commands/backup.cpp", {"cmd_backup"}, {"state"}},
          {"state/state.cpp", {"state"}, {}}},
         {}},
        {"two_files",
         {{"shell/menu.cpp", {"menu_start"}, {"program_exit"}},
          {"shell/startup.cpp", {"program_exit"}, {"menu_start"}}},
         {"loop: shell/menu.cpp -> shell/startup.cpp -> shell/menu.cpp"}},
        // The loop the menu, a command and the questions once made.
        {"three_files",
         {{"commands/install.cpp", {"cmd_install"}, {"show_result"}},
          {"shell/dialogue.cpp", {"show_result"}, {"menu_ready"}},
          {"shell/menu.cpp", {"menu_ready"}, {"cmd_install"}}},
         {"loop: commands/install.cpp -> shell/dialogue.cpp -> shell/menu.cpp -> "
          "commands/install.cpp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call_loops(c.objects), c.faults);
    }
}

}  // namespace
