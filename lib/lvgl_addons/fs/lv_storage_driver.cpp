/*
 * Lets LVGL work on files of the storage service. Registration keeps the storage record in the
 * driver's user_data; opening takes it from there to allocate a File, and that pointer is the
 * handle the later callbacks cast back until closing frees it. Failures become LVGL results
 * through one function that reads the error stored in the file.
 */
#include "lv_storage_driver.h"

#include <kivo.h>
#include <lvgl.h>
#include <storage/storage.h>

namespace {

lv_fs_drv_t lv_storage_drv;

Storage* lv_storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

// With ok true the stored error is not looked at; codes without a case end as a general
// file-system error.
lv_fs_res_t lv_storage_result(File* file, bool ok) {
    if(ok) return LV_FS_RES_OK;
    switch(storage_file_get_error(file)) {
    case FSE_NOT_EXIST:
        return LV_FS_RES_NOT_EX;
    case FSE_DENIED:
        return LV_FS_RES_DENIED;
    case FSE_INVALID_PARAMETER:
    case FSE_INVALID_NAME:
        return LV_FS_RES_INV_PARAM;
    case FSE_NOT_READY:
        return LV_FS_RES_HW_ERR;
    default:
        return LV_FS_RES_FS_ERR;
    }
}

void* lv_storage_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(lv_storage_of(drv));
    // Any mode but plain reading opens read-write, and the file must already exist: opening for
    // writing does not create it.
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t lv_storage_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    bool ok = storage_file_close(file);
    // Taken before the free below, because the error is read from the file.
    lv_fs_res_t result = lv_storage_result(file, ok);
    storage_file_free(file);
    return result;
}

lv_fs_res_t lv_storage_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    *br = static_cast<uint32_t>(storage_file_read(file, buf, btr));
    // The stored error decides, not the count: a short read with FSE_OK is a success with a
    // smaller br.
    return lv_storage_result(file, storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t lv_storage_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    *bw = static_cast<uint32_t>(storage_file_write(file, buf, btw));
    return lv_storage_result(file, storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t lv_storage_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    // 64 bits keep the sums from wrapping. From the end of a 100-byte file, pos 0xFFFFFFF6 (-10)
    // gives 90, while -200 gives -100 and then 0.
    int64_t target = pos;
    if(whence == LV_FS_SEEK_CUR) {
        target = static_cast<int64_t>(storage_file_tell(file)) + pos;
    } else if(whence == LV_FS_SEEK_END) {
        // The offset from the end is signed: positions before the start clamp to 0.
        target = static_cast<int64_t>(storage_file_size(file)) + static_cast<int32_t>(pos);
        if(target < 0) target = 0;
    }
    // Refused before the seek, so the position stays unchanged.
    if(target > UINT32_MAX) return LV_FS_RES_INV_PARAM;
    return lv_storage_result(file, storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t lv_storage_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    *pos_p = static_cast<uint32_t>(storage_file_tell(file));
    return lv_storage_result(file, storage_file_get_error(file) == FSE_OK);
}

} // namespace

extern "C" void lv_storage_driver_init(void) {
    // Skips the setup while the letter leads to this driver and the record is held.
    if(lv_fs_get_drv('C') == &lv_storage_drv && lv_storage_drv.user_data) return;
    lv_fs_drv_init(&lv_storage_drv);
    lv_storage_drv.letter = 'C';
    lv_storage_drv.cache_size = 0;
    lv_storage_drv.open_cb = lv_storage_open;
    lv_storage_drv.close_cb = lv_storage_close;
    lv_storage_drv.read_cb = lv_storage_read;
    lv_storage_drv.write_cb = lv_storage_write;
    lv_storage_drv.seek_cb = lv_storage_seek;
    lv_storage_drv.tell_cb = lv_storage_tell;
    lv_storage_drv.user_data = kivo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_drv);
}

extern "C" void lv_storage_driver_deinit(void) {
    if(!lv_storage_drv.user_data) return;
    kivo_record_close(RECORD_STORAGE);
    // Null marks the record as closed: a second call does nothing, and the next init opens it
    // again.
    lv_storage_drv.user_data = nullptr;
}
