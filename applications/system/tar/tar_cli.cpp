#include "tar_cli.h"

#include <cli_ansi.h>
#include <cli_args.h>
#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>

#include <string.h>

namespace {

typedef bool (*TarCliHandler)(Storage* storage, const char* archive_path, const char* directory);

struct TarCliCommand {
    const char* name;
    const char* help;
    TarCliHandler handler;
};

bool has_volume_prefix(const char* path) {
    return strncmp(path, STORAGE_EXT_PATH_PREFIX "/", 5) == 0 || strncmp(path, STORAGE_BKP_PATH_PREFIX "/", 5) == 0;
}

void print_outcome(const char* what, bool ok, uint32_t started) {
    kivo_printf(
        "%s %s in %lu ms \r\n",
        what,
        ok ? ANSI_FG_GREEN "success" ANSI_RESET : ANSI_FG_RED "failed" ANSI_RESET,
        static_cast<unsigned long>(kivo_get_tick() - started) * 1000UL / kivo_kernel_get_tick_frequency());
}

bool tar_cli_compress(Storage* storage, const char* archive_path, const char* directory) {
    if(!storage_dir_exists(storage, directory)) {
        kivo_printf("Error: Destination directory does not exist: %s\r\n", directory);
        return false;
    }
    TarArchive* archive = tar_archive_alloc(storage);
    bool ok = false;
    if(!tar_archive_open(archive, archive_path, TarOpenModeWrite)) {
        kivo_printf("Error: Failed to open archive for writing\r\n");
    } else {
        kivo_printf("Compressing directory %s to %s\r\n", directory, archive_path);
        uint32_t started = kivo_get_tick();
        ok = tar_archive_add_dir(archive, directory, "");
        ok = tar_archive_finalize(archive) && ok;
        print_outcome("Compression", ok, started);
    }
    tar_archive_free(archive);
    return ok;
}

bool tar_cli_extract(Storage* storage, const char* archive_path, const char* directory) {
    if(path_recursive_create_dir(storage, directory) != FSE_OK) {
        kivo_printf("Error: Failed to create directory: %s\r\n", directory);
        return false;
    }
    TarArchive* archive = tar_archive_alloc(storage);
    bool ok = false;
    if(!tar_archive_open(archive, archive_path, TarOpenModeReadAuto)) {
        kivo_printf("Error: Failed to open archive for reading\r\n");
    } else {
        kivo_printf("Extracting archive %s to %s\r\n", archive_path, directory);
        uint32_t started = kivo_get_tick();
        ok = tar_archive_unpack_to(archive, directory, nullptr);
        print_outcome("Decompression", ok, started);
    }
    tar_archive_free(archive);
    return ok;
}

constexpr TarCliCommand tar_cli_commands[] = {
    {"c", "Compress directory to tar archive, <path> is the destination path, <args> is the source directory",
     tar_cli_compress},
    {"x", "Extract files from tar archive, <path> is the tar file path, <args> is the destination directory",
     tar_cli_extract},
};

void tar_cli_print_usage() {
    kivo_printf("Usage:\r\n");
    kivo_printf("tar <cmd> <path> <args>\r\n");
    kivo_printf("The path must start with /bkp or /ext\r\n");
    kivo_printf("Cmd list:\r\n");
    for(const TarCliCommand& command : tar_cli_commands) {
        kivo_printf("\t%s%s - %s\r\n", command.name, strlen(command.name) > 8 ? "\t" : "", command.help);
    }
}

} // namespace

extern "C" void tar_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    KivoString* name = kivo_string_alloc();
    KivoString* archive_path = kivo_string_alloc();
    const TarCliCommand* command = nullptr;
    if(args_read_string_and_trim(args, name) && args_read_probably_quoted_string_and_trim(args, archive_path) &&
       !kivo_string_empty(args)) {
        for(const TarCliCommand& candidate : tar_cli_commands) {
            if(kivo_string_cmp_str(name, candidate.name) == 0) command = &candidate;
        }
    }
    if(!command) {
        tar_cli_print_usage();
    } else {
        const char* path = kivo_string_get_cstr(archive_path);
        const char* directory = kivo_string_get_cstr(args);
        bool ok = false;
        if(!has_volume_prefix(path)) {
            kivo_printf(
                "Error: Destination path must start with %s or %s: %s\r\n",
                STORAGE_EXT_PATH_PREFIX,
                STORAGE_BKP_PATH_PREFIX,
                path);
            kivo_printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", command->name);
        } else if(!has_volume_prefix(directory)) {
            kivo_printf(
                "Error: Source path must start with %s or %s: %s\r\n",
                STORAGE_EXT_PATH_PREFIX,
                STORAGE_BKP_PATH_PREFIX,
                directory);
            kivo_printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", command->name);
        } else {
            Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
            ok = command->handler(storage, path, directory);
            kivo_record_close(RECORD_STORAGE);
        }
        kivo_printf("RET: %d\r\n", ok ? 0 : 1);
    }
    kivo_string_free(name);
    kivo_string_free(archive_path);
}
