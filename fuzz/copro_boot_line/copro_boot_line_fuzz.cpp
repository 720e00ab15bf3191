/* The co-processor simulator's boot loader as the board's boot line feeds
 * it: pieces reassembled from the socket's bytes (cut anywhere), then the
 * menu and the Kermit receiver at the boot loader's rate. A piece read back
 * is exactly what was framed. */
#include <copro_bootloader.h>
#include <sim_boot_line.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Accepted images land in a folder of this run's own, removed at the end.
    static const std::string* dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "copro_boot_line_fuzz_XXXXXX").string();
        if(!mkdtemp(pattern.data())) abort();
        auto* path = new std::string(pattern); // outlives the exit handler
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return path;
    }();
    size_t replies = 0;
    copro::Bootloader loader([&](const std::string& bytes) { replies += bytes.size(); }, *dir);
    loader.start();
    sim::BootLineReader reader;
    size_t cut = size ? data[0] % (size + 1) : 0;
    size_t taken = 0;
    for(size_t part = 0; part < 2; part++) {
        size_t from = part == 0 ? 0 : cut;
        size_t to = part == 0 ? cut : size;
        reader.feed(reinterpret_cast<const char*>(data + from), to - from);
        uint32_t rate;
        std::string bytes;
        while(reader.next(&rate, &bytes)) {
            taken += 6 + bytes.size();
            if(taken > size) abort(); // more than arrived
            std::string again = sim::boot_line_piece(rate, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            if(again.size() != 6 + bytes.size() || again.compare(6, std::string::npos, bytes) != 0) abort();
            if(rate == loader.baud_rate()) loader.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
    }
    return 0;
}
