/* Animation files come from the card and from uploads: any header, against
 * any file size, is either refused or describes frames that fit the file. */
#include <fuzz_boot.h>
#include <anim_image_format.h>

#include <kivo.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 28 + 8) return 0;
    // The last 8 bytes give the file size the header is checked against.
    uint64_t file_size = 0;
    memcpy(&file_size, data + 28, sizeof(file_size));
    AnimImageHeader header;
    if(!anim_image_header_read(data, file_size, &header)) return 0;
    uint64_t frame = static_cast<uint64_t>(header.width) * header.height * header.bytes_per_pixel;
    if(frame == 0 || frame > ANIM_IMAGE_MAX_FRAME_SIZE || header.frame_count == 0) abort();
    if(28 + frame * header.frame_count != file_size) abort();
    return 0;
}
