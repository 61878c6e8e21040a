#pragma once

// A minisign key pair made by the real minisign tool, without a password, in a folder of
// its own, and signatures made with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

struct MinisignKey {
    MinisignKey() {
        ProcessResult made = runProcess(
            "minisign", {"-G", "-W", "-p", publicFile().string(), "-s", secretFile().string()});
        EXPECT_EQ(made.status, 0) << made.err;
        // The second line of the public key file is the key itself ("RW...").
        std::string text = readFile(publicFile());
        std::string line = text.substr(text.find('\n') + 1);
        publicKey = line.substr(0, line.find('\n'));
    }

    std::filesystem::path publicFile() const { return folder / "key.pub"; }
    std::filesystem::path secretFile() const { return folder / "key.sec"; }

    // Signs file into signature with the given trusted comment; legacy: the older kind,
    // a signature of the file itself rather than of its BLAKE2b digest.
    void sign(const std::filesystem::path& file, const std::filesystem::path& signature,
              const std::string& comment, bool legacy = false) const {
        std::vector<std::string> args{"-S",          "-s", secretFile().string(), "-m",
                                      file.string(), "-x", signature.string(),    "-t",
                                      comment};
        if (legacy) args.push_back("-l");
        ProcessResult made = runProcess("minisign", args);
        EXPECT_EQ(made.status, 0) << made.err;
    }

    TempFolder folder;
    std::string publicKey;
};
