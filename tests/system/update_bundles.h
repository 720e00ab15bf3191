#pragma once
/* Signed update bundles for the system tests, made by our bundle builder
 * with the build's test key, and the update server's directory that offers
 * one. Needs PLUMO_SOURCE_DIR and PLUMO_UPDATE_TEST_KEY. */
#include <string>
#include <vector>

/* A further payload of a bundle: its manifest key, file name and bytes. */
struct UpdatePayload {
    const char* key;
    std::string name;
    std::string data;
};

/* A bundle of firmware `version` with one resource file (greetings/hello.txt,
 * "resource of VERSION\n") and the `extra` payloads, written to `out`; its
 * sources go into `work`. */
void update_bundle_build(const std::string& work, const std::string& version, const std::string& out,
                         const std::vector<UpdatePayload>& extra = {});

/* The SHA-256 of a file, in hex. */
std::string update_file_sha256(const std::string& path);

/* A directory.json offering `version` (with `changelog`) on the development
 * channel, its bundle at `url` with the given SHA-256. */
std::string update_directory_json(const std::string& version, const std::string& changelog, const std::string& url,
    const std::string& sha256);
