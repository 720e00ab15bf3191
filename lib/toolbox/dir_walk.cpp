/*
 * Walks a directory tree with a single directory handle, which moves between levels. dir_walk_read
 * takes the next entry; for a subdirectory dir_walk_enter saves how many entries were read, then
 * opens the child in the same handle. At the child's end dir_walk_leave reopens the parent and
 * skips that many entries. The handle, path and counters describe one position, so they have to
 * change together; dir_walk_open sets them for a new walk.
 */
#include "dir_walk.h"

#include <kivo.h>

#define DIR_WALK_NAME_SIZE (STORAGE_MAX_NAME_LENGTH + 1)

struct DirWalk {
    File* file;
    KivoString* path;
    /* Entries read in each parent directory, to find the place again. */
    uint32_t* index_list;
    size_t index_count;
    // Slots allocated in index_list. Closing or reopening zeroes only index_count, so the memory
    // serves the next walk.
    size_t index_capacity;
    // Entries read so far in the open directory, including those the filter hid.
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
    char* name;
};

namespace {

// Doubles the list when it is full: 0 becomes 8 slots, and the ninth nested level makes it 16.
void index_push(DirWalk* dir_walk, uint32_t index) {
    if(dir_walk->index_count == dir_walk->index_capacity) {
        dir_walk->index_capacity = dir_walk->index_capacity ? dir_walk->index_capacity * 2 : 8;
        dir_walk->index_list =
            static_cast<uint32_t*>(kivo_realloc(dir_walk->index_list, dir_walk->index_capacity * sizeof(uint32_t)));
    }
    dir_walk->index_list[dir_walk->index_count++] = index;
}

void dir_walk_enter(DirWalk* dir_walk, const char* name) {
    // The count already includes the directory being entered: if that was the third entry, 3 is
    // saved and the parent later resumes at the fourth.
    index_push(dir_walk, dir_walk->current_index);
    dir_walk->current_index = 0;
    storage_dir_close(dir_walk->file);
    kivo_string_cat_printf(dir_walk->path, "/%s", name);
    // A failed open shows up as an error at the next read.
    storage_dir_open(dir_walk->file, kivo_string_get_cstr(dir_walk->path));
}

/* Back to the parent directory, just after the entry that was entered. */
bool dir_walk_leave(DirWalk* dir_walk) {
    // Needs at least one saved level; dir_walk_read checks index_count before calling.
    dir_walk->current_index = dir_walk->index_list[--dir_walk->index_count];
    storage_dir_close(dir_walk->file);
    size_t slash = kivo_string_search_rchar(dir_walk->path, '/', 0);
    // Undoes the append made on entering: "/ext/a/b" becomes "/ext/a".
    if(slash != KIVO_STRING_FAILURE) kivo_string_left(dir_walk->path, slash);
    if(!storage_dir_open(dir_walk->file, kivo_string_get_cstr(dir_walk->path))) return false;
    // Skipping goes by count alone, so it relies on the parent listing its entries in the same
    // order as before. Running out of entries early counts as a failure.
    for(uint32_t i = 0; i < dir_walk->current_index; i++) {
        if(!storage_dir_read(dir_walk->file, nullptr, nullptr, 0)) return false;
    }
    return true;
}

} // namespace

extern "C" {

DirWalk* dir_walk_alloc(Storage* storage) {
    kivo_check(storage);
    // Fields not set below, such as index_list, index_capacity and filter_cb, are relied on to
    // start as zero.
    DirWalk* dir_walk = static_cast<DirWalk*>(kivo_malloc(sizeof(DirWalk)));
    dir_walk->file = storage_file_alloc(storage);
    dir_walk->path = kivo_string_alloc();
    dir_walk->recursive = true;
    dir_walk->name = static_cast<char*>(kivo_malloc(DIR_WALK_NAME_SIZE));
    return dir_walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    kivo_check(dir_walk);
    storage_file_free(dir_walk->file);
    kivo_string_free(dir_walk->path);
    if(dir_walk->index_list) kivo_free(dir_walk->index_list);
    kivo_free(dir_walk->name);
    kivo_free(dir_walk);
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    kivo_check(dir_walk);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    kivo_check(dir_walk);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    kivo_check(dir_walk && path);
    kivo_string_set_str(dir_walk->path, path);
    dir_walk->index_count = 0;
    dir_walk->current_index = 0;
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    return storage_dir_open(dir_walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, KivoString* return_path, FileInfo* fileinfo) {
    kivo_check(dir_walk);
    for(;;) {
        FileInfo info;
        if(storage_dir_read(dir_walk->file, &info, dir_walk->name, DIR_WALK_NAME_SIZE)) {
            dir_walk->current_index++;
            bool accepted =
                !dir_walk->filter_cb || dir_walk->filter_cb(dir_walk->name, &info, dir_walk->filter_context);
            if(accepted) {
                if(return_path) {
                    kivo_string_printf(return_path, "%s/%s", kivo_string_get_cstr(dir_walk->path), dir_walk->name);
                }
                if(fileinfo) *fileinfo = info;
            }
            // Has to follow the building of return_path, since entering appends the name to path.
            // The filter's answer plays no part here, so a hidden directory's contents are still
            // visited.
            if(dir_walk->recursive && file_info_is_dir(&info)) dir_walk_enter(dir_walk, dir_walk->name);
            if(accepted) return DirWalkOK;
        } else if(storage_file_get_error(dir_walk->file) == FSE_NOT_EXIST) {
            // FSE_NOT_EXIST is taken as the end of the current directory. With no saved level that
            // ends the walk; otherwise the loop goes on in the parent.
            if(dir_walk->index_count == 0) return DirWalkLast;
            if(!dir_walk_leave(dir_walk)) return DirWalkError;
        } else {
            return DirWalkError;
        }
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    kivo_check(dir_walk);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    kivo_check(dir_walk);
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    dir_walk->index_count = 0;
    dir_walk->current_index = 0;
}

} // extern "C"
