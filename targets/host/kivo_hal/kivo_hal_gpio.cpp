/* Pins of the simulated board. The co-processor's lines (sync request,
 * reset, boot strap) are carried to the co-processor over the wire's side
 * channel; see sim_copro_wire.h for its format. */
#include "kivo_hal_gpio.h"

#include "sim_copro_wire.h"
#include "sim_gpio.h"
#include "sim_wire_i.h"

#include <core/check.h>
#include <port_host.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

enum PinId : uint32_t {
    PinId917Irq = 0,
    PinId917Rst = 1,
    PinId917Swo = 2,
    PinIdChargerInt = 3,
    PinIdAudioEn = 4,
    PinIdEnBackDisp = 5,
    PinIdEnFrontDisp = 6,
    PinIdCount,
};

constexpr const char* line_names[PinIdCount] = {"irq", "rst", "swo", "chg_int", "en_audio", "en_back_disp",
                                                "en_front_disp"};
constexpr uint32_t exti_irq_number = 23;

struct Pin {
    KivoHalGpioMode mode = KivoHalGpioModeInput;
    bool output = true;
    KivoHalGpioInterruptCallback callback = nullptr;
    void* context = nullptr;
    bool sent_level = true; // last level reported to the peer
};

bool is_output(KivoHalGpioMode mode) {
    return mode == KivoHalGpioModeOutputPushPull || mode == KivoHalGpioModeOutputOpenDrain;
}

bool is_interrupt(KivoHalGpioMode mode) {
    return mode == KivoHalGpioModeInterruptRise || mode == KivoHalGpioModeInterruptFall ||
           mode == KivoHalGpioModeInterruptRiseFall;
}

/* The co-processor's end of the lines: its drive of the irq line. */
class Lines {
public:
    std::mutex mutex;
    Pin pins[PinIdCount];
    bool peer_irq = true;
    bool board_input[PinIdCount] = {true, true, true, true, true, true, true}; // lines driven by board chips
    int fd = -1;
    int wake = -1;
    std::thread reader;

    /* Level this side drives (true: released or high). */
    bool own_level(uint32_t id) const {
        const Pin& pin = pins[id];
        return is_output(pin.mode) ? pin.output : true;
    }

    bool level(uint32_t id) const {
        bool level = own_level(id);
        if(id == PinId917Irq) level = level && peer_irq; // open drain: either side pulls it low
        if(!is_output(pins[id].mode)) level = level && board_input[id];
        return level;
    }

    /* Under the lock: tells the peer about a changed drive. */
    void report(uint32_t id) {
        if(id >= PinIdChargerInt) return; // on the board only
        bool now = own_level(id);
        if(now == pins[id].sent_level) return;
        pins[id].sent_level = now;
        send_line(id, now);
    }

    void send_line(uint32_t id, bool level) {
        if(fd < 0) return;
        std::string text = sim::copro_wire_line_message(line_names[id], level);
        // Line changes are a few bytes; a peer that stopped reading loses them.
        ssize_t ignored = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
    }

    void detach() {
        if(fd < 0) return;
        shutdown(fd, SHUT_RDWR);
        uint64_t one = 1;
        ssize_t ignored = write(wake, &one, sizeof(one));
        (void)ignored;
        if(reader.joinable()) reader.join();
        close(fd);
        close(wake);
        fd = -1;
        wake = -1;
    }

    void read_loop(int my_fd, int my_wake);
    void peer_irq_changed(bool new_level);
    void input_changed(uint32_t id, bool new_level);
};

// Lives as long as the process: its reader may still run while it ends.
Lines& g_lines = *new Lines;

void Lines::peer_irq_changed(bool new_level) {
    input_changed(PinId917Irq, new_level);
}

/* A line driven from outside changed: the co-processor's irq drive, or a
 * board chip's output. Interrupt callbacks fire on their edges. */
void Lines::input_changed(uint32_t id, bool new_level) {
    KivoHalGpioInterruptCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool before = level(id);
        if(id == PinId917Irq)
            peer_irq = new_level;
        else
            board_input[id] = new_level;
        bool after = level(id);
        const Pin& pin = pins[id];
        bool fall = before && !after;
        bool rise = !before && after;
        bool fires = (fall && (pin.mode == KivoHalGpioModeInterruptFall || pin.mode == KivoHalGpioModeInterruptRiseFall)) ||
                     (rise && (pin.mode == KivoHalGpioModeInterruptRise || pin.mode == KivoHalGpioModeInterruptRiseFall));
        if(fires) {
            callback = pin.callback;
            context = pin.context;
        }
    }
    if(callback) {
        kivo_port_isr_enter("EXTI", exti_irq_number);
        callback(context);
        kivo_port_isr_exit();
    }
}

void Lines::read_loop(int my_fd, int my_wake) {
    std::string pending;
    char buffer[256];
    for(;;) {
        pollfd fds[2] = {{my_fd, POLLIN, 0}, {my_wake, POLLIN, 0}};
        poll(fds, 2, -1);
        if(fds[1].revents & POLLIN) return;
        ssize_t n = recv(my_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            // The peer is gone; its open-drain output floats high.
            peer_irq_changed(true);
            pollfd wait_wake = {my_wake, POLLIN, 0};
            poll(&wait_wake, 1, -1);
            return;
        }
        if(n < 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Only the irq line is driven from the far end; anything else is ignored.
            if(line == "irq 0" || line == "irq 1") peer_irq_changed(line[4] == '1');
        }
    }
}

Pin* pin_of(const KivoHalGpio* gpio) {
    kivo_check(gpio && gpio->id < PinIdCount);
    return &g_lines.pins[gpio->id];
}

} // namespace

const KivoHalGpio gpio_917_irq = {PinId917Irq};
const KivoHalGpio gpio_917_rst = {PinId917Rst};
const KivoHalGpio gpio_917_swo = {PinId917Swo};
const KivoHalGpio gpio_charger_int = {PinIdChargerInt};
const KivoHalGpio gpio_audio_en = {PinIdAudioEn};
const KivoHalGpio gpio_en_back_disp = {PinIdEnBackDisp};
const KivoHalGpio gpio_en_front_disp = {PinIdEnFrontDisp};

namespace sim {

bool gpio_driven_high(const KivoHalGpio* gpio) {
    Pin* pin = pin_of(gpio);
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    return is_output(pin->mode) && pin->output;
}

void gpio_set_input(const KivoHalGpio* gpio, bool level) {
    pin_of(gpio);
    g_lines.input_changed(gpio->id, level);
}

std::string copro_wire_line_message(const char* line, bool level) {
    return std::string(line) + (level ? " 1\n" : " 0\n");
}

void lines_attach(int fd) {
    g_lines.detach();
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    for(uint32_t id = 0; id < PinIdChargerInt; id++) g_lines.pins[id] = Pin(); // the co-processor's lines
    g_lines.peer_irq = true;
    g_lines.fd = fd;
    if(fd < 0) return;
    g_lines.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int my_fd = fd;
    int my_wake = g_lines.wake;
    g_lines.reader = std::thread([my_fd, my_wake] { g_lines.read_loop(my_fd, my_wake); });
}

} // namespace sim

extern "C" {

void kivo_hal_gpio_init(const KivoHalGpio* gpio, KivoHalGpioMode mode, KivoHalGpioPull pull) {
    (void)pull; // the co-processor's lines have pull-ups on the board
    Pin* pin = pin_of(gpio);
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    pin->mode = mode;
    if(!is_interrupt(mode)) {
        pin->callback = nullptr;
        pin->context = nullptr;
    }
    g_lines.report(gpio->id);
}

void kivo_hal_gpio_write(const KivoHalGpio* gpio, bool state) {
    Pin* pin = pin_of(gpio);
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    pin->output = state;
    g_lines.report(gpio->id);
}

bool kivo_hal_gpio_read(const KivoHalGpio* gpio) {
    pin_of(gpio);
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    return g_lines.level(gpio->id);
}

void kivo_hal_gpio_add_int_callback(const KivoHalGpio* gpio, KivoHalGpioInterruptCallback callback, void* context) {
    kivo_check(callback);
    Pin* pin = pin_of(gpio);
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    kivo_check(is_interrupt(pin->mode));
    pin->callback = callback;
    pin->context = context;
}

void kivo_hal_gpio_remove_int_callback(const KivoHalGpio* gpio) {
    Pin* pin = pin_of(gpio);
    std::lock_guard<std::mutex> lock(g_lines.mutex);
    pin->callback = nullptr;
    pin->context = nullptr;
}

} // extern "C"
