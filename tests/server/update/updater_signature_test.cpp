// Signed releases, with keys and signatures made by the real minisign tool: a release is
// installed only with a signature of its manifest by the configured key that names it.

#include <gtest/gtest.h>

#include "release_fixture.h"
#include "server/update/release_signature.h"
#include "support/minisign_key.h"

namespace {

using KeyPair = MinisignKey;

class SignedReleases : public ReleaseTest {
  public:
    void publish(const std::string& release) {
        serve(release, "notes.txt", "notes");
        serve(release, "version.txt", release + "\n");
        serve(release, "manifest.txt",
              manifestLine("notes", "notes.txt") + manifestLine(release + "\n", "version.txt"));
    }
    fs::path manifestOf(const std::string& release) { return releases / release / "manifest.txt"; }
    fs::path signatureOf(const std::string& release) {
        return releases / release / "manifest.txt.minisig";
    }

    KeyPair publisher;
    KeyPair stranger;
};

TEST_F(SignedReleases, OnlyASignatureByTheKeyThatNamesTheReleaseInstallsIt) {
    struct Case {
        std::string name;
        std::function<void(SignedReleases&)> sign;
        std::string why;  // empty: installed
    };
    const Case cases[] = {
        {"signed",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2");
         },
         ""},
        {"signed the legacy way",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2", true);
         },
         ""},
        {"no signature", [](SignedReleases&) {}, "no URL/r2/manifest.txt.minisig"},
        {"another key",
         [](SignedReleases& t) {
             t.stranger.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2");
         },
         "signed by another key"},
        {"an old release's signature",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r1");
         },
         "it is for 'release r1', not 'release r2'"},
        {"manifest changed after signing",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2");
             writeFile(t.manifestOf("r2"), readFile(t.manifestOf("r2")) + "\n");
         },
         "the signature does not match the manifest"},
        {"trusted comment changed after signing",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r1");
             std::string text = readFile(t.signatureOf("r2"));
             text.replace(text.find("release r1"), 10, "release r2");
             writeFile(t.signatureOf("r2"), text);
         },
         "the trusted comment is not signed"},
        {"not a signature",
         [](SignedReleases& t) { writeFile(t.signatureOf("r2"), "release r2\n"); },
         "not a minisign signature"},
    };
    UpdaterChecks checks;
    checks.publicKey = publisher.publicKey;
    follow(kNoChecks, "", checks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(program / "version.txt", "r1\n");
        fs::remove(program / "notes.txt");
        fs::remove_all(releases / "r2");
        publish("r2");
        c.sign(*this);
        clearLog();
        size_t notesBefore = http.requests("/r2/notes.txt");
        bool installed = updater->install("r2");
        EXPECT_EQ(installed, c.why.empty());
        if (c.why.empty()) {
            EXPECT_EQ(programFile("version.txt"), "r2\n");
            continue;
        }
        std::string why = c.why;
        if (why.find("URL") != std::string::npos) why.replace(why.find("URL"), 3, http.url());
        EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 not installed: bad signature (" +
                                why + ")\n");
        EXPECT_EQ(http.requests("/r2/notes.txt"), notesBefore) << "nothing else was fetched";
        EXPECT_EQ(listing(program.path()), std::set<std::string>{"version.txt"});
    }
}

TEST_F(SignedReleases, WithoutAKeyTheUpdaterSaysSoOnceAndABadKeyFollowsNothing) {
    follow(kNoChecks);
    updater.reset();
    EXPECT_EQ(logged(), "[update] running r1, following " + http.url() +
                            "\n[update] releases are not signed: give --update-key to install "
                            "signed ones only\n");
    clearLog();
    UpdaterChecks checks;
    checks.publicKey = "RWnotakey";
    follow(kEagerChecks, "", checks);
    updater.reset();
    EXPECT_EQ(logged(), "[update] not following " + http.url() +
                            ": the update key RWnotakey is not a minisign public key\n");
    EXPECT_EQ(http.allRequests(), 0u);
}

TEST(ReleaseSignature, KeysAreReadAsMinisignPrintsThem) {
    KeyPair pair;
    PublicKey key;
    std::string why;
    EXPECT_TRUE(readPublicKey(pair.publicKey, key, why)) << why;
    for (const std::string& bad :
         {std::string(""), pair.publicKey.substr(1), std::string("RW==")}) {
        EXPECT_FALSE(readPublicKey(bad, key, why)) << bad;
    }
}

}  // namespace
