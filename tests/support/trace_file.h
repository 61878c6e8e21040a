#pragma once

// Recorded traces: lines of figures that a test compares with a file committed
// beside it, so that any change to what a model computes fails a test even
// where no rule names the figure. Floats are written with nine significant
// digits, which gives back the same float, so comparing the lines compares the
// bits exactly. After a change meant to move the figures, write the files anew
// with QV_RECORD_TRACES=1 in the environment (for example
// `QV_RECORD_TRACES=1 ./build/test_physics --gtest_filter='MovementTrace*'`),
// read the difference and commit it with the change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/math/vec3.h"

// A float that reads back as the same float.
inline std::string traceFloat(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

inline std::string traceVec(const vec3& v) {
    return traceFloat(v.x) + " " + traceFloat(v.y) + " " + traceFloat(v.z);
}

inline bool recordingTraces() {
    const char* record = std::getenv("QV_RECORD_TRACES");
    return record && std::string(record) == "1";
}

// Compares the lines with the file, naming the first lines that differ; with
// QV_RECORD_TRACES=1 writes them to the file instead.
inline void checkTrace(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    if (recordingTraces()) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines) out << line << '\n';
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        std::printf("recorded %zu lines into %s\n", lines.size(), path.c_str());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no trace at " << path << " (QV_RECORD_TRACES=1 writes it)";
    std::vector<std::string> recorded;
    for (std::string line; std::getline(in, line);) recorded.push_back(line);
    int shown = 0;
    for (size_t i = 0; i < std::min(lines.size(), recorded.size()) && shown < 5; ++i) {
        if (lines[i] == recorded[i]) continue;
        ADD_FAILURE() << path.filename() << " line " << i + 1 << "\n  recorded: " << recorded[i]
                      << "\n  now:      " << lines[i];
        ++shown;
    }
    EXPECT_EQ(lines.size(), recorded.size()) << path.filename() << ": lines";
}
