/* Archives come from downloads and the card: unpacking must take any bytes,
 * plain, gzip or heatshrink, and never write outside its destination. The
 * first byte chooses how the rest is opened: 0 plain, 1 gzip, 2 heatshrink,
 * else told by content. */
#include <fuzz_boot.h>
#include <storage/storage.h>
#include <toolbox/tar/tar_archive.h>

#include <kivo.h>

#include <cstring>

namespace {

Storage* storage = nullptr;

/* The card's root holds only the input and the destination afterwards. */
bool only_input_and_destination_left() {
    File* dir = storage_file_alloc(storage);
    bool ok = storage_dir_open(dir, "/ext");
    char name[STORAGE_MAX_NAME_LENGTH + 1];
    while(ok && storage_dir_read(dir, nullptr, name, sizeof(name))) {
        ok = strcmp(name, "in.tar") == 0 || strcmp(name, "out") == 0;
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime();
    fuzz_boot_storage("tar_reader");
    storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1 || size > 1 << 16) return 0;
    static constexpr TarOpenMode modes[] = {TarOpenModeRead, TarOpenModeReadGzip, TarOpenModeReadHeatshrink};
    TarOpenMode mode = data[0] < 3 ? modes[data[0]] : TarOpenModeReadAuto;
    storage_simply_write_entire_file(storage, "/ext/in.tar", data + 1, size - 1);
    storage_simply_mkdir(storage, "/ext/out");
    TarArchive* archive = tar_archive_alloc(storage);
    if(tar_archive_open(archive, "/ext/in.tar", mode)) tar_archive_unpack_to(archive, "/ext/out", nullptr);
    tar_archive_free(archive);
    fuzz_check(only_input_and_destination_left());
    storage_simply_remove_recursive(storage, "/ext/out");
    return 0;
}
