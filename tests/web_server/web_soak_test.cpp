/* A soak of the web server against many peers at once, driven by a seeded
 * generator over a fixed number of steps on the test clock: peers that send
 * requests in random pieces, that stall mid-head or mid-body, that never
 * read or read a little at a time, from Wi-Fi, USB and the loopback. After
 * every step the connections must keep within their limits and the owner's
 * side must find a slot; at the end every byte of the heap is given back. */
#include "../mg_compat/mg_test_util.h"
#include "storage_test_env.h"
#include "usb_network_record.h"

#include <web_server_i.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>

#include <random>
#include <string>
#include <vector>

using namespace mg_test;

namespace {

const std::vector<std::string>& requests() {
    static const std::vector<std::string> list = {
        "GET /api/version HTTP/1.1\r\nHost: plumo\r\n\r\n",
        "GET /api/access HTTP/1.1\r\n\r\n",
        "OPTIONS /api/version HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        "GET /big.bin HTTP/1.1\r\n\r\n",
        "GET /missing HTTP/1.1\r\n\r\n",
        "POST /api/nothing HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789",
        "POST /api/nothing HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
        "POST /api/nothing HTTP/1.1\r\nContent-Length: 100000\r\n\r\n",
        "GET /api/version HTTP/1.1\r\nX-Big: " + std::string(5000, 'h') + "\r\n\r\n",
        "GET /" + std::string(1200, 'u') + " HTTP/1.1\r\n\r\n",
        "GET /api/version HTTP/1.1\r\nBad Header\r\n\r\n",
        "GET /api/version HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\n\r\n",
    };
    return list;
}

struct Peer {
    unsigned long id;
    std::string iface;
    std::string pending; // bytes still to send
    int reads;            // bytes taken per read: 0 never reads
};

/* Steps of a run; PLUMO_SOAK_STEPS runs a longer one by hand. */
const int kSteps = getenv("PLUMO_SOAK_STEPS") ? atoi(getenv("PLUMO_SOAK_STEPS")) : 4000;
/* The run, on a thread of the web server's application. */
void soak() {
    {
        kivo_test::ManualClock clock;
        // A first server makes what lives on for good (lazily made state
        // of the services it opens); the heap is counted from the second.
        web_server_free(web_server_alloc());
        size_t heap_before = memmgr_get_free_heap();
        WebServer* server = web_server_alloc();
        server->mgr.net = nullptr;
        struct mg_mgr* mgr = &server->mgr;
        std::mt19937 rng(20270103);
        std::vector<Peer> peers;
        auto find = [&](unsigned long id) -> struct mg_connection* {
            for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
                if(c->id == id) return c;
            }
            return nullptr;
        };
        size_t owner_refused = 0, wifi_refused = 0, answered = 0;
        for(int step = 0; step < kSteps; step++) {
            // Peers whose connection the server closed are gone.
            std::erase_if(peers, [&](const Peer& p) { return find(p.id) == nullptr; });
            unsigned action = rng() % 100;
            if(action < 12 && peers.size() < 24) {
                static const char* const kIfaces[] = {"WL", "WL", "WL", "EX", "lo"};
                const char* iface = kIfaces[rng() % 5];
                size_t owners_before = 0, held = 0;
                for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
                    if(!c->is_accepted || c->is_closing || c->is_refused) continue;
                    held++;
                    if(strcmp(c->iface, "WL") != 0) owners_before++;
                }
                struct mg_connection* c = mg_mock_accept(mgr, web_server_event_handler, server, true, iface, 0x0200000a);
                if(c->is_refused) {
                    bool owner = strcmp(iface, "WL") != 0;
                    (owner ? owner_refused : wifi_refused)++;
                    // The owner's side is refused only when the whole pool is its own or full.
                    if(owner) {
                        EXPECT_EQ(held, (size_t)WEB_SERVER_MAX_CONNS) << "step " << step;
                    }
                    continue;
                }
                std::string bytes;
                for(unsigned n = 1 + rng() % 3; n > 0; n--) bytes += requests()[rng() % requests().size()];
                int reads = (int)(rng() % 4) == 0 ? 0 : (int)(1 + rng() % 3000);
                peers.push_back({c->id, iface, bytes, reads});
            } else if(action < 60 && !peers.empty()) {
                Peer& p = peers[rng() % peers.size()];
                struct mg_connection* c = find(p.id);
                if(c == nullptr || p.pending.empty()) continue;
                size_t n = 1 + rng() % std::min<size_t>(p.pending.size(), 3000);
                feed(c, p.pending.substr(0, n));
                p.pending.erase(0, n);
            } else if(action < 85 && !peers.empty()) {
                Peer& p = peers[rng() % peers.size()];
                struct mg_connection* c = find(p.id);
                if(c == nullptr || p.reads == 0 || c->send.len == 0) continue;
                if(std::string(reinterpret_cast<char*>(c->send.buf), std::min<size_t>(c->send.len, 9)) == "HTTP/1.1 ") answered++;
                long n = (long)std::min<size_t>(c->send.len, (size_t)p.reads);
                mg_iobuf_del(&c->send, 0, (size_t)n);
                mg_call(c, MG_EV_WRITE, &n);
            } else if(action < 97) {
                clock.advance(rng() % 3000);
                mg_mgr_poll(mgr, 0);
            } else if(!peers.empty()) {
                size_t i = rng() % peers.size();
                if(struct mg_connection* c = find(peers[i].id)) mg_mock_close(c);
                peers.erase(peers.begin() + (long)i);
                mg_mgr_poll(mgr, 0);
            }
            // Limits hold after every step.
            size_t wifi = 0, all = 0;
            for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
                if(!c->is_accepted || c->is_refused) continue;
                all++;
                if(strcmp(c->iface, "WL") == 0) wifi++;
                ASSERT_LE(c->recv.size, MG_MAX_HEADER_SIZE + c->max_body_size + 2 * MG_IO_SIZE) << "step " << step;
                // The cap, plus at most one message that passed it (the largest here is a reply head and a 2 KiB file piece).
                ASSERT_LE(c->send.len, c->max_send_size + 4 * MG_IO_SIZE) << "step " << step;
            }
            ASSERT_LE(all, (size_t)WEB_SERVER_MAX_CONNS);
            ASSERT_LE(wifi, (size_t)(WEB_SERVER_MAX_CONNS - WEB_SERVER_RESERVED_CONNS));
        }
        // The run did what it is for: crowds over Wi-Fi were refused, answers taken.
        EXPECT_GT(wifi_refused, 0u);
        EXPECT_GT(answered, 100u);
        ::testing::Test::RecordProperty("owner_refused", (int)owner_refused);
        for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) mg_mock_close(c);
        mg_mgr_poll(mgr, 0);
        EXPECT_EQ(mgr->conns, nullptr);
        web_server_free(server);
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    }
}

TEST(WebSoak, SlowAndStalledPeersOverAFixedNumberOfSteps) {
    storage_test::StorageService storage;
    web_test::usb_network_record_ensure();
    storage_test::host_write(storage.ext() / "apps_assets/web_server/www/index.html", "<p>soak</p>");
    storage_test::host_write(storage.ext() / "apps_assets/web_server/www/big.bin", std::string(40000, 'z'));
    storage_test::run_as_app("web_server", [] {
        soak();
        return 0;
    });
}

} // namespace
