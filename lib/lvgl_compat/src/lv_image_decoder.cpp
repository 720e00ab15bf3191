// File-system drivers and the image decoders: in-memory descriptors, ".bin" files and PNG (libspng).
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "lv_internal.hpp"

using lvc::g;

/* ---- file systems ---- */
void lv_fs_drv_init(lv_fs_drv_t * drv) { memset(drv, 0, sizeof(*drv)); }
void lv_fs_drv_register(lv_fs_drv_t * drv)
{
    auto & l = g().fs_drivers;
    // A driver with the same letter is replaced, so a letter maps to one driver. The list stores
    // the pointer itself, so the driver struct must stay alive while it is registered.
    l.erase(std::remove_if(l.begin(), l.end(), [&](lv_fs_drv_t * d) { return d->letter == drv->letter; }), l.end());
    l.push_back(drv);
}
lv_fs_drv_t * lv_fs_get_drv(char letter)
{
    for(lv_fs_drv_t * d : g().fs_drivers)
        if(d->letter == letter) return d;
    return nullptr;
}
bool lv_fs_is_ready(char letter)
{
    lv_fs_drv_t * d = lv_fs_get_drv(letter);
    // A driver without ready_cb counts as ready.
    return d && (!d->ready_cb || d->ready_cb(d));
}
namespace lvc {
void fs_clear() { g().fs_drivers.clear(); }
}  // namespace lvc

lv_fs_res_t lv_fs_open(lv_fs_file_t * file_p, const char * path, lv_fs_mode_t mode)
{
    // Cleared first, so that after a failed open the other calls see a null drv and return
    // LV_FS_RES_INV_PARAM.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    if(!path) return LV_FS_RES_INV_PARAM;
    char letter = LV_FS_DEFAULT_DRIVER_LETTER;
    const char * real = path;
    // "A:/x.png" selects driver 'A' and passes it "/x.png". A path without a letter goes whole to
    // the default driver.
    if(path[0] && path[1] == ':') {
        letter = path[0];
        real = path + 2;
    }
    lv_fs_drv_t * drv = lv_fs_get_drv(letter);
    if(!drv) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(!drv->open_cb) return LV_FS_RES_NOT_IMP;
    void * fd = drv->open_cb(drv, real, mode);
    // Drivers may report failure as null or as -1 cast to a pointer.
    if(!fd || fd == reinterpret_cast<void *>(-1)) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = fd;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t * f)
{
    if(!f->drv) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t r = f->drv->close_cb ? f->drv->close_cb(f->drv, f->file_d) : LV_FS_RES_NOT_IMP;
    // The handle is dropped even if close_cb reports an error, so a second close does not reach
    // the driver.
    f->file_d = nullptr;
    f->drv = nullptr;
    return r;
}
lv_fs_res_t lv_fs_read(lv_fs_file_t * f, void * buf, uint32_t btr, uint32_t * br)
{
    uint32_t dummy = 0;
    // The byte count is optional for the caller. It is zeroed before any check, so an early error
    // reads as 0 bytes.
    if(!br) br = &dummy;
    *br = 0;
    if(!f->drv) return LV_FS_RES_INV_PARAM;
    if(!f->drv->read_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->read_cb(f->drv, f->file_d, buf, btr, br);
}
lv_fs_res_t lv_fs_write(lv_fs_file_t * f, const void * buf, uint32_t btw, uint32_t * bw)
{
    uint32_t dummy = 0;
    if(!bw) bw = &dummy;
    *bw = 0;
    if(!f->drv) return LV_FS_RES_INV_PARAM;
    if(!f->drv->write_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->write_cb(f->drv, f->file_d, buf, btw, bw);
}
lv_fs_res_t lv_fs_seek(lv_fs_file_t * f, uint32_t pos, lv_fs_whence_t whence)
{
    if(!f->drv) return LV_FS_RES_INV_PARAM;
    if(!f->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->seek_cb(f->drv, f->file_d, pos, whence);
}
lv_fs_res_t lv_fs_tell(lv_fs_file_t * f, uint32_t * pos)
{
    *pos = 0;
    if(!f->drv) return LV_FS_RES_INV_PARAM;
    if(!f->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->tell_cb(f->drv, f->file_d, pos);
}
char * lv_fs_get_letters(char * buf)
{
    // The buffer needs one byte per registered driver plus one for the terminator.
    size_t i = 0;
    for(lv_fs_drv_t * d : g().fs_drivers) buf[i++] = d->letter;
    buf[i] = '\0';
    return buf;
}
const char * lv_fs_get_ext(const char * fn)
{
    size_t n = strlen(fn);
    // Searches backwards and stops at a path separator, so a dot in a folder name is not taken for
    // an extension: "A:/dir.d/img" gives "" and "x.tar.gz" gives "gz". A found extension points
    // into fn and lives as long as it does.
    for(size_t i = n; i > 0; i--) {
        if(fn[i - 1] == '.') return &fn[i];
        if(fn[i - 1] == '/' || fn[i - 1] == '\\') break;
    }
    return "";
}

/* ---- decoding ---- */
lv_image_src_t lv_image_src_get_type(const void * src)
{
    if(!src) return LV_IMAGE_SRC_UNKNOWN;
    // The first byte alone decides: paths start with an ASCII character, symbols with a UTF-8 lead
    // byte, and image descriptors with the header's magic.
    uint8_t b = *static_cast<const uint8_t *>(src);
    if(b >= 0x20 && b <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(b >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    if(b == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    return LV_IMAGE_SRC_UNKNOWN;
}

namespace {
constexpr uint32_t kMaxPixels = 4096u * 4096u;
const uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The raw formats are absent on purpose of this check: image_decode sends them to the PNG decoder
// before bin_layout can refuse them.
bool supported_cf(uint32_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A1: case LV_COLOR_FORMAT_A2: case LV_COLOR_FORMAT_A4: case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_L8: case LV_COLOR_FORMAT_RGB565: case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8888: case LV_COLOR_FORMAT_XRGB8888: case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
            return true;
        default: return false;
    }
}

// Checks a ".bin" header against the bytes that follow it; returns the byte count of palette plus rows.
bool bin_layout(const lv_image_header_t & h, size_t avail, uint32_t & payload, const char ** err)
{
    if(h.magic != LV_IMAGE_HEADER_MAGIC) { *err = "bad magic"; return false; }
    if(!supported_cf(h.cf)) { *err = "unsupported color format"; return false; }
    if(h.flags & LV_IMAGE_FLAGS_COMPRESSED) { *err = "compressed images are not supported"; return false; }
    if(h.w == 0 || h.h == 0 || (uint32_t)h.w * h.h > kMaxPixels) { *err = "bad size"; return false; }
    uint32_t min_stride = lv_draw_buf_width_to_stride(h.w, (lv_color_format_t)h.cf);
    // A larger stride is accepted, as rows may carry padding; a smaller one would make rows
    // overlap.
    if(h.stride < min_stride) { *err = "stride too small"; return false; }
    // Palette entries take 4 bytes. An I4 picture with a stride of 52 and 10 rows needs 16 * 4 +
    // 52 * 10 = 584 bytes.
    payload = (uint32_t)LV_COLOR_INDEXED_PALETTE_SIZE(h.cf) * 4 + (uint32_t)h.stride * h.h;
    if(avail < payload) { *err = "truncated image data"; return false; }
    return true;
}

std::shared_ptr<lvc::DecodedImage> decode_bin(std::vector<uint8_t> && file, const char ** err)
{
    // Also keeps the size subtraction in the bin_layout call below from wrapping around.
    if(file.size() < sizeof(lv_image_header_t)) {
        *err = "file too short";
        return nullptr;
    }
    lv_image_header_t h;
    memcpy(&h, file.data(), sizeof(h));
    uint32_t payload = 0;
    if(!bin_layout(h, file.size() - sizeof(h), payload, err)) return nullptr;
    auto img = std::make_shared<lvc::DecodedImage>();
    if(!img->allocate(payload)) {
        *err = "out of memory";
        return nullptr;
    }
    // Only palette and rows are copied, so bytes after the payload are ignored. The copy lets the
    // file's vector go when image_decode returns.
    memcpy(img->owned, file.data() + sizeof(h), payload);
    img->buf.header = h;
    img->buf.data = img->owned;
    img->buf.data_size = payload;
    return img;
}

std::shared_ptr<lvc::DecodedImage> decode_png(const uint8_t * data, size_t size, const char ** err)
{
    if(size < 8 || memcmp(data, kPngSig, 8) != 0) {
        *err = "not a PNG";
        return nullptr;
    }
    spng_ctx * ctx = spng_ctx_new(0);
    if(!ctx) return nullptr;
    std::shared_ptr<lvc::DecodedImage> img;
    spng_set_image_limits(ctx, 4096, 4096);
    spng_set_chunk_limits(ctx, 1u << 20, 4u << 20);
    spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
    size_t out_size = 0;
    struct spng_ihdr ihdr;
    // The order matters: the buffer must be set before the header can be read, and the pixel count
    // is checked in 64 bits before any memory is taken for the output.
    if(spng_set_png_buffer(ctx, data, size) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
       (uint64_t)ihdr.width * ihdr.height <= kMaxPixels &&
       spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out_size) == 0) {
        img = std::make_shared<lvc::DecodedImage>();
        if(!img->allocate(out_size)) {
            img.reset();
            *err = "out of memory";
        }
        else if(spng_decode_image(ctx, img->owned, out_size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
            // Drops the partly decoded pixels; the destructor of DecodedImage returns their
            // memory.
            img.reset();
            *err = "PNG decoding failed";
        }
        else {
            // RGBA in memory becomes the toolkit's ARGB8888 (B, G, R, A in memory).
            for(size_t i = 0; i + 3 < out_size; i += 4) std::swap(img->owned[i], img->owned[i + 2]);
            // The buffer descriptor points at the pixels held by img and does not own them. Rows
            // are tightly packed: 100 x 50 pixels give a stride of 400 and 20000 bytes.
            lv_draw_buf_init(&img->buf, ihdr.width, ihdr.height, LV_COLOR_FORMAT_ARGB8888, ihdr.width * 4,
                             img->owned, (uint32_t)out_size);
        }
    }
    else *err = "bad PNG header";
    // Reached by success and failure alike once the context exists, so an early return above would
    // leak it.
    spng_ctx_free(ctx);
    return img;
}

bool read_file(const char * path, std::vector<uint8_t> & out)
{
    lv_fs_file_t f;
    if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return false;
    // Read straight into the vector: a chunk on the stack would take 4 KiB of
    // the calling thread's stack.
    constexpr uint32_t chunk = 4096;
    bool ok = true;
    while(true) {
        size_t at = out.size();
        out.resize(at + chunk);
        uint32_t br = 0;
        if(lv_fs_read(&f, out.data() + at, chunk, &br) != LV_FS_RES_OK) {
            out.resize(at);
            ok = false;
            break;
        }
        // Trims the vector to what was really read.
        out.resize(at + br);
        // A short read marks the end of the file. A file of 10000 bytes takes reads of 4096, 4096
        // and 1808; one of exactly 8192 needs a third read that returns 0.
        if(br < chunk) break;
        // Bounds the memory a file can take to about 64 MiB.
        if(out.size() > 64u * 1024 * 1024) {
            ok = false;
            break;
        }
    }
    lv_fs_close(&f);
    return ok;
}

// Ignores case on the path's side only, so ext must be given in lower case: "A:/LOGO.PNG" matches
// "png". Equal lengths are checked first, which keeps the loop inside both strings.
bool ext_is(const char * path, const char * ext)
{
    const char * e = lv_fs_get_ext(path);
    size_t n = strlen(ext);
    if(strlen(e) != n) return false;
    for(size_t i = 0; i < n; i++)
        if(tolower((unsigned char)e[i]) != ext[i]) return false;
    return true;
}

// Decoded files by path, most recently used first. Entries share ownership, so a picture removed
// from the list lives on while a decoder still holds it.
std::list<std::pair<std::string, std::shared_ptr<lvc::DecodedImage>>> & cache()
{
    static std::list<std::pair<std::string, std::shared_ptr<lvc::DecodedImage>>> c;
    return c;
}
}  // namespace

namespace lvc {
void image_cache_clear() { cache().clear(); }

// Static storage starts zeroed: without hooks, malloc and free are used.
static lv_image_memory_hooks_t memory_hooks;

DecodedImage::~DecodedImage()
{
    // Pixels that merely point into a source descriptor leave owned null and are not freed here.
    if(!owned) return;
    if(memory_hooks.free) memory_hooks.free(owned, memory_hooks.context);
    else free(owned);
}

// Call it once per object, because a second call would overwrite owned without freeing it.
bool DecodedImage::allocate(size_t size)
{
    // Asking malloc for at least one byte makes null mean failure even for size 0.
    owned = static_cast<uint8_t *>(memory_hooks.alloc ? memory_hooks.alloc(size, memory_hooks.context)
                                                      : malloc(size ? size : 1));
    owned_size = owned ? size : 0;
    return owned != nullptr;
}

std::shared_ptr<DecodedImage> image_decode(const void * src, const char ** error)
{
    // Gives the decoders a place to write their message when the caller wants none.
    const char * dummy;
    const char ** err = error ? error : &dummy;
    *err = nullptr;
    switch(lv_image_src_get_type(src)) {
        case LV_IMAGE_SRC_VARIABLE: {
            auto * d = static_cast<const lv_image_dsc_t *>(src);
            // Raw descriptors carry a PNG file in data. These are decoded on each call, since the
            // cache covers files only.
            if((d->header.cf == LV_COLOR_FORMAT_RAW || d->header.cf == LV_COLOR_FORMAT_RAW_ALPHA) && d->data)
                return decode_png(d->data, d->data_size, err);
            uint32_t payload = 0;
            if(!d->data || !bin_layout(d->header, d->data_size, payload, err)) {
                // bin_layout sets its own message; only a null data pointer arrives here without
                // one.
                if(!*err) *err = "no data";
                return nullptr;
            }
            auto img = std::make_shared<DecodedImage>();
            img->buf.header = d->header;
            // Nothing is copied: the descriptor's pixels must outlive the returned image. The
            // const_cast is needed because the buffer type has a writable pointer.
            img->buf.data = const_cast<uint8_t *>(d->data);
            img->buf.data_size = d->data_size;
            return img;
        }
        case LV_IMAGE_SRC_FILE: {
            auto path = static_cast<const char *>(src);
            auto & c = cache();
            for(auto it = c.begin(); it != c.end(); ++it) {
                // Paths are compared as text, so two spellings of the same file get two entries.
                if(it->first == path) {
                    // Moves the hit to the front without copying it, which keeps the least
                    // recently used entry at the back.
                    c.splice(c.begin(), c, it);
                    return c.front().second;
                }
            }
            bool png = ext_is(path, "png");
            if(!png && !ext_is(path, "bin")) {
                *err = "unsupported file type";
                return nullptr;
            }
            std::vector<uint8_t> data;
            if(!read_file(path, data)) {
                *err = "failed to open or read the file";
                return nullptr;
            }
            auto img = png ? decode_png(data.data(), data.size(), err) : decode_bin(std::move(data), err);
            // Failures are not cached, so the next call tries the file again.
            if(img) {
                c.emplace_front(path, img);
                // Evicts the entry unused for longest. The picture just returned is held by img
                // and survives even a limit of 0.
                if(c.size() > LV_IMAGE_CACHE_ENTRIES) c.pop_back();
            }
            return img;
        }
        default: *err = "unsupported image source"; return nullptr;
    }
}
}  // namespace lvc

// Change the hooks only while no decoder is open: clearing the cache drops the cache's references
// alone, and a picture is freed with the hooks in force at that moment. Null goes back to malloc
// and free.
void lv_image_set_memory_hooks(const lv_image_memory_hooks_t * hooks)
{
    // Pictures decoded with the old hooks must be freed by them.
    lvc::image_cache_clear();
    lvc::memory_hooks = hooks ? *hooks : lv_image_memory_hooks_t{};
}

void lv_image_cache_drop(const void * src)
{
    if(!src) {
        cache().clear();
        return;
    }
    // Other sources are not in the cache.
    if(lv_image_src_get_type(src) != LV_IMAGE_SRC_FILE) return;
    cache().remove_if([&](const auto & e) { return e.first == static_cast<const char *>(src); });
}

lv_result_t lv_image_decoder_get_info(const void * src, lv_image_header_t * header)
{
    const char * err = nullptr;
    // Decodes the whole picture, not just the header. For a file the result stays in the cache,
    // where a following open can find it.
    auto img = lvc::image_decode(src, &err);
    if(!img) return LV_RESULT_INVALID;
    *header = img->buf.header;
    return LV_RESULT_OK;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t * dsc, const void * src, const void * args)
{
    LV_UNUSED(args);
    // Leaves user_data null, so closing after a failed open deletes a null pointer, which does
    // nothing.
    memset(dsc, 0, sizeof(*dsc));
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    auto img = lvc::image_decode(src, &dsc->error_msg);
    if(!img) return LV_RESULT_INVALID;
    dsc->header = img->buf.header;
    // The heap copy of the shared pointer holds a reference until close. dsc->decoded points into
    // that picture and stays valid even if the cache evicts it.
    auto * holder = new std::shared_ptr<lvc::DecodedImage>(img);
    dsc->user_data = holder;
    dsc->decoded = &(*holder)->buf;
    return LV_RESULT_OK;
}

// Required after a successful open to release the reference. Repeating it is harmless because
// user_data is cleared.
void lv_image_decoder_close(lv_image_decoder_dsc_t * dsc)
{
    delete static_cast<std::shared_ptr<lvc::DecodedImage> *>(dsc->user_data);
    dsc->user_data = nullptr;
    dsc->decoded = nullptr;
}
