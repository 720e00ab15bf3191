/*
 * Writes a bundle's sources under the work folder, then has tar and the Python bundle builder pack
 * and sign them through the shell. The directory text comes last, since it needs the finished
 * bundle's SHA-256. Strings enter the JSON and the shell commands unescaped, so they must hold no
 * quotes.
 */
#include "update_bundles.h"

#include "client_peers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

void write_file(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

const char kStage[] = "PLUMO-SIM-STAGE 1\nstage of the test bundle\n";

} // namespace

void update_bundle_build(const std::string& work, const std::string& version, const std::string& out,
                         const std::vector<UpdatePayload>& extra) {
    // The version in the name keeps the sources of several bundles in one work folder apart; res
    // is shared, and its hello.txt is rewritten before each tar.
    std::string source = work + "/source-" + version;
    write_file(source + "/stage.bin", kStage);
    write_file(source + "/firmware.bin", "{\"version\":\"" + version + "\",\"git_hash\":\"feedbee\"}");
    write_file(work + "/res/greetings/hello.txt", "resource of " + version + "\n");
    // A failed assertion returns from this function alone; the caller runs on.
    ASSERT_TRUE(client_test::shell("tar --format=ustar -cf '" + source + "/resources.tar' -C '" + work + "/res' greetings"));
    std::string keys;
    for(const auto& payload : extra) {
        write_file(source + "/" + payload.name, payload.data);
        // The leading comma lets the keys follow update_name: updater_sil_fw with m4.rps adds
        // ,"updater_sil_fw":"m4.rps" and an empty extra adds nothing.
        keys += ",\"" + std::string(payload.key) + "\":\"" + payload.name + "\"";
    }
    write_file(source + "/update.json",
               "{\"version\":1,\"target\":21,\"updater_stage\":\"stage.bin\",\"updater_dfu\":\"firmware.bin\","
               "\"updater_resources\":\"resources.tar\",\"update_name\":\"Test " + version + "\"" + keys + "}");
    ASSERT_TRUE(client_test::shell(std::string("python3 '") + PLUMO_SOURCE_DIR + "/tools/bundle/plumo_bundle.py' --key '" +
                                   PLUMO_UPDATE_TEST_KEY + "' --out '" + out + "' '" + source + "'"));
}

std::string update_file_sha256(const std::string& path) {
    EXPECT_TRUE(client_test::shell("sha256sum '" + path + "' > '" + path + ".sum'"));
    std::ifstream in(path + ".sum");
    std::stringstream text;
    text << in.rdbuf();
    // sha256sum prints 64 hex digits before the file name; empty output gives an empty string.
    return text.str().substr(0, 64);
}

std::string update_directory_json(const std::string& version, const std::string& changelog, const std::string& url,
    const std::string& sha256) {
    return "{\"channels\":[{\"id\":\"development\",\"versions\":[{\"version\":\"" + version + "\",\"changelog\":\"" +
           changelog + "\",\"files\":[{\"target\":\"t21\",\"type\":\"update_tgz\",\"url\":\"" + url +
           "\",\"sha256\":\"" + sha256 + "\"}]}]}]}";
}
