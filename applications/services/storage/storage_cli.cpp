/* The "storage" command: file operations on "/ext" and "/bkp" from the shell. */
#include "storage_cli.h"

#include "storage.h"

#include <kivo.h>
#include <kivo_hal_power.h>
#include <toolbox/dir_walk.h>
#include <toolbox/hash_calc.h>
#include <toolbox/strint.h>
#include <toolbox/tar/tar_archive.h>

#include <cstring>

// Turns one shell line into calls on the storage service and prints the outcome. storage_command
// takes the command word and the path off the argument string, then picks a handler by comparing
// names; handlers that need more, such as a byte count or a target path, get it from what is left
// of the string. Each handler opens and frees its own handles and prints its own errors, so
// nothing is passed back to the shell. Content goes through small buffers, which keeps memory use
// independent of file size, except where the user picks the block size.
#define STORAGE_CLI_NAME_SIZE (STORAGE_MAX_NAME_LENGTH + 1)
#define STORAGE_CLI_BUFFER_SIZE 128
#define ASCII_ETX 0x03

namespace {

// Feeds the usage text only. Dispatch is the chain of comparisons in storage_command, so a new
// command needs an entry here and a branch there.
struct CommandHelp {
    const char* name;
    const char* help;
};

constexpr CommandHelp kCommands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write"},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want to "
     "read in block"},
    {"list", "list files and dirs"},
    {"md5", "md5 hash of the file"},
    {"stat", "info about file or dir"},
    {"info", "get FS info"},
    {"tree", "list files and dirs, recursive"},
    {"read", "read text from file and print file size and content to cli"},
    {"write", "read text from cli and append it to file, stops by ctrl+c"},
    {"copy", "copy file to new file, <args> must contain new path"},
    {"remove", "delete the file or directory"},
    {"rename", "move file to new file, <args> must contain new path"},
    {"mkdir", "creates a new directory"},
    {"timestamp", "last modification timestamp"},
    {"extract", "extract tar archive to destination"},
    {"format", "format filesystem on specified partition"},
    {"mkfs", "create filesystem, path must be \"/\""},
};

/* ---- arguments: the first word (or a quoted text) is taken off `args` ---- */

void trim_args(KivoString* args) {
    kivo_string_trim(args, KIVO_STRING_TRIM_CHARS);
}

// Splits at the first space: "copy /ext/a /ext/b" gives "copy" and leaves "/ext/a /ext/b" in args.
// With no space the whole text is the word and args ends up empty. False means there was nothing
// to take.
bool take_word(KivoString* args, KivoString* word) {
    trim_args(args);
    if(kivo_string_empty(args)) return false;
    size_t space = kivo_string_search_char(args, ' ', 0);
    if(space == KIVO_STRING_FAILURE) space = kivo_string_size(args);
    kivo_string_set_n(word, args, 0, space);
    kivo_string_right(args, space);
    trim_args(args);
    return true;
}

// Lets a path contain spaces. For "/ext/a b" in quotes the closing quote is at index 9, so 8
// characters are copied from index 1 and args continues from index 10. An empty pair of quotes
// succeeds with an empty word, and a missing closing quote fails. There is no escape for a quote
// inside the text.
bool take_probably_quoted(KivoString* args, KivoString* word) {
    trim_args(args);
    // A lone quote character is too short for this branch and is taken as an ordinary word.
    if(kivo_string_size(args) >= 2 && kivo_string_get_char(args, 0) == '"') {
        size_t close = kivo_string_search_char(args, '"', 1);
        if(close == KIVO_STRING_FAILURE) return false;
        kivo_string_set_n(word, args, 1, close - 1);
        kivo_string_right(args, close + 1);
        trim_args(args);
        return true;
    }
    return take_word(args, word);
}

bool take_uint32(KivoString* args, uint32_t* value) {
    KivoString* word = kivo_string_alloc();
    bool ok = take_word(args, word);
    char* end = nullptr;
    // The parser must stop at the end of the word, so a number with trailing text such as "64k" is
    // refused. The word is gone from args even then.
    ok = ok && strint_to_uint32(kivo_string_get_cstr(word), &end, value, 0) == StrintParseNoError && *end == '\0';
    kivo_string_free(word);
    return ok;
}

/* ---- output ---- */

void print_usage(void) {
    kivo_printf("Usage:\r\n");
    kivo_printf("storage <cmd> <path> <args>\r\n");
    kivo_printf("The path must start with /bkp or /ext\r\n");
    kivo_printf("Cmd list:\r\n");
    for(const CommandHelp& command : kCommands) kivo_printf("\t%s\t - %s\r\n", command.name, command.help);
}

void print_error(FS_Error error) {
    kivo_printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

void print_entry(const char* name, const FileInfo* fileinfo) {
    if(file_info_is_dir(fileinfo)) {
        kivo_printf("%s/\r\n", name);
    } else {
        kivo_printf("%s  %llu bytes\r\n", name, static_cast<unsigned long long>(fileinfo->size));
    }
}

bool confirm(const char* question) {
    kivo_printf("%s (y/n)?\r\n", question);
    kivo_fflush_stdout();
    // Anything but y or Y counts as no, including the end of input.
    int key = kivo_getchar();
    return key == 'y' || key == 'Y';
}

/* ---- commands ---- */

void command_info(Storage* storage, const char* path) {
    uint64_t total = 0;
    uint64_t free_space = 0;
    bool read_only = false;
    FS_Error error = storage_common_fs_info(storage, path, &total, &free_space, &read_only);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    SDInfo info;
    error = storage_sd_info(storage, path, &info);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    // Dividing before the cast matters where unsigned long has 32 bits: 64 GiB is 68719476736
    // bytes, which would not fit, but 67108864 KiB does.
    kivo_printf(
        "label: %s\r\nfile system: %s\r\ntotal: %lu KiB\r\nfree: %lu KiB\r\naccess: %s\r\n",
        info.label,
        sd_api_get_fs_type_text(info.fs_type),
        static_cast<unsigned long>(total / 1024),
        static_cast<unsigned long>(free_space / 1024),
        read_only ? "read-only" : "read-write");
    // The precisions in %.2s and %.5s bound the reads to the characters of each field, so the
    // output does not depend on a terminator being there.
    kivo_printf(
        "card: maker %02X, oem %.2s, product %.5s rev %u.%u, serial %08lX, made %02u/%u\r\n",
        info.manufacturer_id,
        info.oem_id,
        info.product_name,
        info.product_revision_major,
        info.product_revision_minor,
        static_cast<unsigned long>(info.product_serial_number),
        info.manufacturing_month,
        info.manufacturing_year);
}

void command_list(Storage* storage, const char* path) {
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, path)) {
        FileInfo fileinfo;
        char name[STORAGE_CLI_NAME_SIZE];
        bool empty = true;
        while(storage_dir_read(dir, &fileinfo, name, sizeof(name))) {
            empty = false;
            print_entry(name, &fileinfo);
        }
        // storage_dir_read answers false both at the end and on failure, and FSE_NOT_EXIST is what
        // marks a normal end. The check has to precede storage_dir_close, because closing stores
        // its own result in the same handle.
        if(storage_file_get_error(dir) != FSE_NOT_EXIST) {
            print_error(storage_file_get_error(dir));
        } else if(empty) {
            kivo_printf("(empty)\r\n");
        }
    } else {
        print_error(storage_file_get_error(dir));
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

void walk_tree(Storage* storage, const char* path) {
    DirWalk* dir_walk = dir_walk_alloc(storage);
    KivoString* name = kivo_string_alloc();
    FileInfo fileinfo;
    if(dir_walk_open(dir_walk, path)) {
        for(;;) {
            DirWalkResult result = dir_walk_read(dir_walk, name, &fileinfo);
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                print_error(dir_walk_get_error(dir_walk));
                break;
            }
            print_entry(kivo_string_get_cstr(name), &fileinfo);
        }
    } else {
        print_error(dir_walk_get_error(dir_walk));
    }
    dir_walk_close(dir_walk);
    dir_walk_free(dir_walk);
    kivo_string_free(name);
}

// The root is not a volume itself, so both volumes are walked in turn; an error in the first does
// not stop the second.
void command_tree(Storage* storage, const char* path) {
    if(strcmp(path, "/") == 0) {
        walk_tree(storage, STORAGE_BKP_PATH_PREFIX);
        walk_tree(storage, STORAGE_EXT_PATH_PREFIX);
    } else {
        walk_tree(storage, path);
    }
}

/* Prints the size and then the content, `chunk_size` bytes at a time. */
void print_file(Storage* storage, const char* path, uint32_t chunk_size) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        uint64_t size = storage_file_size(file);
        kivo_printf("%llu bytes\r\n", static_cast<unsigned long long>(size));
        uint8_t* data = static_cast<uint8_t*>(kivo_malloc(chunk_size));
        // A read shorter than the block ends the loop. With 128-byte blocks a 300-byte file takes
        // reads of 128, 128 and 44, and a 256-byte file needs a third read that returns 0. A block
        // size of 0 would never satisfy the test, which is why storage_command refuses it.
        for(;;) {
            size_t read = storage_file_read(file, data, chunk_size);
            if(read > 0) kivo_thread_stdout_write(reinterpret_cast<const char*>(data), read);
            // Checked after printing, so bytes that arrived before a failure are still shown.
            if(storage_file_get_error(file) != FSE_OK) {
                print_error(storage_file_get_error(file));
                break;
            }
            if(read < chunk_size) break;
        }
        kivo_printf("\r\n");
        kivo_free(data);
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

/* Appends text typed on the command line until Ctrl+C (or the end of input). */
void command_write(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        kivo_printf("Type the text; Ctrl+C ends it.\r\n");
        kivo_fflush_stdout();
        char buffer[STORAGE_CLI_BUFFER_SIZE];
        size_t used = 0;
        bool failed = false;
        // Characters collect in the buffer and go to the file when it is full or the input ends.
        // After 130 characters and Ctrl+C there are two writes, of 128 and 2 bytes. Ctrl+C itself
        // is not stored, and a failed write ends the session.
        for(;;) {
            int c = kivo_getchar();
            bool end = c < 0 || c == ASCII_ETX;
            if(!end) {
                buffer[used++] = static_cast<char>(c);
                // Echoed and flushed per character, so the user sees the text while it is still
                // only in the buffer.
                kivo_putchar(c);
                kivo_fflush_stdout();
            }
            if((end || used == sizeof(buffer)) && used > 0) {
                if(storage_file_write(file, buffer, used) != used) {
                    print_error(storage_file_get_error(file));
                    failed = true;
                }
                // Keeps used below the buffer size whenever the next character is stored.
                used = 0;
            }
            if(end || failed) break;
        }
        kivo_printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

/* Appends exactly `size` bytes read from the command line. */
void command_write_chunk(Storage* storage, const char* path, uint32_t size) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        uint8_t* data = static_cast<uint8_t*>(kivo_malloc(STORAGE_CLI_BUFFER_SIZE));
        uint32_t left = size;
        // The shell runs the line at its CR: the LF of a CR LF line end is still
        // waiting in the input and belongs to the command line, not to the data.
        size_t carried = 0;
        if(left > 0 && kivo_thread_stdin_read(reinterpret_cast<char*>(data), 1, KivoWaitForever) == 1) {
            carried = data[0] == '\n' ? 0 : 1;
        }
        while(left > 0) {
            size_t want = KIVO_MIN(static_cast<size_t>(left), static_cast<size_t>(STORAGE_CLI_BUFFER_SIZE));
            size_t got = carried;
            carried = 0;
            while(got < want) {
                size_t read = kivo_thread_stdin_read(reinterpret_cast<char*>(data) + got, want - got, KivoWaitForever);
                if(read == 0) break;
                got += read;
            }
            if(got > 0 && storage_file_write(file, data, got) != got) {
                print_error(storage_file_get_error(file));
                break;
            }
            if(got < want) break; // input ended early
            left -= static_cast<uint32_t>(got);
        }
        kivo_free(data);
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// The root and the bare volume names are answered separately because FatFs's f_stat does not
// accept a root directory. The match is exact, so "/ext/" with a trailing slash takes the ordinary
// path further down.
void command_stat(Storage* storage, const char* path) {
    if(strcmp(path, "/") == 0) {
        kivo_printf("volumes: /bkp /ext\r\n");
        return;
    }
    if(strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        FS_Error error = storage_common_fs_info(storage, path, &total, &free_space, nullptr);
        if(error != FSE_OK) {
            print_error(error);
        } else {
            kivo_printf(
                "volume, %lu KiB total, %lu KiB free\r\n",
                static_cast<unsigned long>(total / 1024),
                static_cast<unsigned long>(free_space / 1024));
        }
        return;
    }
    FileInfo fileinfo;
    FS_Error error = storage_common_stat(storage, path, &fileinfo);
    if(error != FSE_OK) {
        print_error(error);
    } else if(file_info_is_dir(&fileinfo)) {
        kivo_printf("directory\r\n");
    } else {
        kivo_printf("file, %llu bytes\r\n", static_cast<unsigned long long>(fileinfo.size));
    }
}

void command_timestamp(Storage* storage, const char* path) {
    uint32_t timestamp = 0;
    FS_Error error = storage_common_timestamp(storage, path, &timestamp);
    if(error != FSE_OK) {
        print_error(error);
    } else {
        // The time is kept per volume, so two paths on the same volume print the same number.
        kivo_printf("%lu\r\n", static_cast<unsigned long>(timestamp));
    }
}

void command_extract(Storage* storage, const char* path, const char* destination) {
    TarArchive* archive = tar_archive_alloc(storage);
    if(!tar_archive_open(archive, path, TarOpenModeReadAuto)) {
        print_error(storage_file_exists(storage, path) ? FSE_INTERNAL : FSE_NOT_EXIST);
    } else if(!tar_archive_unpack_to(archive, destination, nullptr)) {
        kivo_printf("Failed to extract %s\r\n", path);
    }
    tar_archive_free(archive);
}

void command_md5(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    KivoString* md5 = kivo_string_alloc();
    FS_Error error = FSE_OK;
    // The helper works through the handle lent to it and reports failure through error, not
    // through the handle.
    if(md5_string_calc_file(file, path, md5, &error)) {
        kivo_printf("%s\r\n", kivo_string_get_cstr(md5));
    } else {
        print_error(error);
    }
    kivo_string_free(md5);
    storage_file_free(file);
}

// Commands without output of their own stay silent on success.
void print_result(FS_Error error) {
    if(error != FSE_OK) print_error(error);
}

} // namespace

extern "C" {

void storage_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    kivo_check(args);
    KivoString* cmd = kivo_string_alloc();
    KivoString* path = kivo_string_alloc();
    KivoString* target = kivo_string_alloc();
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));

    do {
        if(!take_word(args, cmd) || !take_probably_quoted(args, path)) {
            print_usage();
            break;
        }
        const char* name = kivo_string_get_cstr(cmd);
        const char* p = kivo_string_get_cstr(path);

        if(strcmp(name, "info") == 0) {
            command_info(storage, p);
        } else if(strcmp(name, "list") == 0) {
            command_list(storage, p);
        } else if(strcmp(name, "tree") == 0) {
            command_tree(storage, p);
        } else if(strcmp(name, "read") == 0) {
            print_file(storage, p, STORAGE_CLI_BUFFER_SIZE);
        } else if(strcmp(name, "read_chunks") == 0) {
            uint32_t chunk_size = 0;
            if(!take_uint32(args, &chunk_size) || chunk_size == 0) {
                print_usage();
                break;
            }
            print_file(storage, p, chunk_size);
        } else if(strcmp(name, "write") == 0) {
            command_write(storage, p);
        } else if(strcmp(name, "write_chunk") == 0) {
            uint32_t size = 0;
            if(!take_uint32(args, &size)) {
                print_usage();
                break;
            }
            command_write_chunk(storage, p, size);
        } else if(strcmp(name, "stat") == 0) {
            command_stat(storage, p);
        } else if(strcmp(name, "timestamp") == 0) {
            command_timestamp(storage, p);
        } else if(strcmp(name, "md5") == 0) {
            command_md5(storage, p);
        } else if(strcmp(name, "remove") == 0) {
            print_result(storage_common_remove(storage, p));
        } else if(strcmp(name, "mkdir") == 0) {
            print_result(storage_common_mkdir(storage, p));
        } else if(strcmp(name, "copy") == 0 || strcmp(name, "rename") == 0) {
            if(!take_probably_quoted(args, target)) {
                print_usage();
                break;
            }
            const char* new_path = kivo_string_get_cstr(target);
            print_result(
                name[0] == 'c' ? storage_common_copy(storage, p, new_path)
                               : storage_common_rename(storage, p, new_path));
        } else if(strcmp(name, "extract") == 0) {
            if(!take_probably_quoted(args, target)) {
                print_usage();
                break;
            }
            command_extract(storage, p, kivo_string_get_cstr(target));
        } else if(strcmp(name, "format") == 0) {
            if(confirm("Erase everything on this volume")) print_result(storage_sd_format(storage, p));
        } else if(strcmp(name, "mkfs") == 0) {
            if(confirm("Partition the whole card anew, erasing everything")) {
                FS_Error error = storage_sd_make_filesystem(storage, p);
                print_result(error);
                if(error == FSE_OK) {
                    kivo_printf("Rebooting...\r\n");
                    kivo_fflush_stdout();
                    kivo_hal_power_reset();
                }
            }
        } else {
            print_usage();
        }
    } while(false);

    kivo_record_close(RECORD_STORAGE);
    kivo_string_free(cmd);
    kivo_string_free(path);
    kivo_string_free(target);
}

} // extern "C"
