// The recovery format: a volume that did not mount is refused by the
// ordinary format and made usable by the recovery one; read-only stays
// refused.
#include "storage_test_env.h"

#include <storage/storage_recovery.h>

namespace {

using storage_test::StorageService;

// Each case breaks one volume, sees the ordinary format refused with the status unchanged, and
// then has the recovery format bring the volume back into use.
TEST(StorageRecoveryTest, OnlyTheRecoveryFormatRepairsAVolumeThatDidNotMount) {
    struct Case {
        const char* name;
        // Must belong to the same volume as path: 1 goes with /ext and 0 with /bkp.
        BYTE volume;
        FatfsHostFault fault;
        const char* path;
    };
    const Case cases[] = {
        {"unformatted main volume", 1, FatfsHostFaultUnformatted, "/ext"},
        {"unformatted backup volume", 0, FatfsHostFaultUnformatted, "/bkp"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is passed in as a hook and not set afterwards, because it has to be in place
        // when the service tries to mount.
        StorageService service({}, {}, [&] { fatfs_host_set_fault(c.volume, c.fault); });
        Storage* storage = service.storage();
        ASSERT_EQ(storage_sd_status(storage, c.path), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_format(storage, c.path), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, c.path), FSE_NOT_READY);

        EXPECT_EQ(storage_sd_format_recovery(storage, c.path), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, c.path), FSE_OK);
        std::string file = std::string(c.path) + "/after.txt";
        File* f = storage_file_alloc(storage);
        // Creating a file shows that the volume can really be written, beyond what its status
        // says.
        EXPECT_TRUE(storage_file_open(f, file.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_close(f);
        storage_file_free(f);
        EXPECT_TRUE(storage_file_exists(storage, file.c_str()));
    }
}

TEST(StorageRecoveryTest, RecoveryFormatKeepsTheOtherRefusals) {
    StorageService service;
    Storage* storage = service.storage();
    EXPECT_EQ(storage_sd_format_recovery(storage, "/nowhere"), FSE_INVALID_NAME);
    // Set on a volume that mounted normally, so the refusal comes from the read-only setting
    // alone.
    storage_backup_set_readonly(storage, true);
    EXPECT_EQ(storage_sd_format_recovery(storage, "/bkp"), FSE_DENIED);
    storage_backup_set_readonly(storage, false);
}

} // namespace
