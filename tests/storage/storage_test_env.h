#pragma once
/* The storage service on a fresh simulated SD card in a temporary folder,
 * started and stopped like the firmware's service thread. */
#include <fatfs_host.h>
#include <ff.h>
#include <gtest/gtest.h>
#include <kivo_test.h>
#include <storage/storage.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace storage_test {

namespace fs = std::filesystem;

// mkdtemp replaces the X characters in the string itself, so the pattern is also the result. On
// failure the path is empty.
inline fs::path make_temp_dir(const char* prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "_XXXXXX";
    if(!mkdtemp(pattern.data())) return {};
    return pattern;
}

// A missing file gives an empty string, the same as an empty one.
inline std::string host_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void host_write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the data is written out
    // before returning.
    std::ofstream(path, std::ios::binary) << data;
}

class StorageService {
  public:
    /* Starts the service on the card as configured; `root` empty: a new
     * temporary card. */
    explicit StorageService(
        FatfsHostConfig config = {}, fs::path root = {}, const std::function<void()>& before_start = nullptr) {
        // Only a card made here is created and later deleted; a given root is used as it is.
        if(root.empty()) {
            base_ = make_temp_dir("storage");
            root = base_ / "sdcard";
            config.create = true;
        }
        root_ = root;
        // config.root only points into this string, so it must live through the configure call.
        std::string root_text = root_.string();
        config.root = root_text.c_str();
        configured_ = fatfs_host_configure(&config);
        if(before_start) before_start();
        start();
    }

    ~StorageService() {
        stop();
        if(!base_.empty()) fs::remove_all(base_);
    }

    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    void start() {
        thread_ = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
        kivo_thread_set_appid(thread_, "storage");
        kivo_thread_start(thread_); // returns once the service waits for messages
        storage_ = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    }

    /* `after_signal` runs between the stop request and the wait for the
     * thread's end. */
    void stop(const std::function<void()>& after_signal = nullptr) {
        if(!thread_) return;
        kivo_record_close(RECORD_STORAGE);
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        if(after_signal) after_signal();
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
        storage_ = nullptr;
    }

    Storage* storage() const {
        return storage_;
    }
    KivoThread* thread() const {
        return thread_;
    }
    FRESULT configured() const {
        return configured_;
    }
    const fs::path& root() const {
        return root_;
    }
    fs::path ext() const {
        return root_ / "ext";
    }
    fs::path bkp() const {
        return root_ / "bkp";
    }

  private:
    // Empty when the caller supplied the root, which tells the destructor to leave the folder
    // alone.
    fs::path base_;
    fs::path root_;
    FRESULT configured_ = FR_OK;
    KivoThread* thread_ = nullptr;
    Storage* storage_ = nullptr;
};

/* Runs `body` in a thread of the runtime with the given application id. */
inline int32_t run_as_app(const char* appid, const std::function<int32_t()>& body) {
    // The thread gets a pointer to `body`, which stays valid because the join comes before the
    // return.
    KivoThread* thread = kivo_thread_alloc_ex(
        "AppThread",
        8192,
        [](void* context) { return (*static_cast<const std::function<int32_t()>*>(context))(); },
        const_cast<std::function<int32_t()>*>(&body));
    kivo_thread_set_appid(thread, appid);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    int32_t result = kivo_thread_get_return_code(thread);
    kivo_thread_free(thread);
    return result;
}

inline bool write_file(Storage* storage, const char* path, const std::string& data) {
    return storage_simply_write_entire_file(storage, path, data.data(), data.size());
}

/* The whole file through the service; "<error text>" when it cannot be read. */
inline std::string read_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string data;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize(storage_file_size(file));
        // Shrinks the text to what was really read, so a short read leaves no zero bytes at the
        // end.
        data.resize(storage_file_read(file, data.data(), data.size()));
    } else {
        data = std::string("<") + storage_file_get_error_desc(file) + ">";
    }
    storage_file_free(file);
    return data;
}

} // namespace storage_test
