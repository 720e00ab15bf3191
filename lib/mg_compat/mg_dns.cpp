/* Name resolution: A records over UDP from the manager's resolver, one
 * query per connection that waits, each with its time limit, and a small
 * cache of answers per manager. */
#include "mg_internal.h"

#include <ctype.h>
#include <stdio.h>
#include <strings.h>
#include <string.h>

namespace {

constexpr size_t kNameSize = 256;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;

struct DnsQuery {
    DnsQuery* next;
    unsigned long conn_id;
    uint16_t txnid;
    uint64_t expire;
    char name[kNameSize];
};

struct DnsCacheEntry {
    char name[kNameSize];
    uint32_t ip4; // network byte order
    uint64_t expire;
    uint64_t stored;
};

struct DnsState {
    DnsQuery* queries;
    DnsCacheEntry cache[MG_DNS_CACHE_SIZE];
};

DnsState* state_of(struct mg_mgr* mgr, bool create) {
    if(mgr->dns_state == nullptr && create) mgr->dns_state = mg_calloc(1, sizeof(DnsState));
    return static_cast<DnsState*>(mgr->dns_state);
}

uint16_t be16(const uint8_t* p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Reads the (possibly compressed) name at `ofs` into `out` (dotted, or
 * skipped when null): the offset after it in the message, 0 if malformed. */
size_t read_name(const uint8_t* buf, size_t len, size_t ofs, char* out) {
    size_t end = 0, written = 0;
    int jumps = 0;
    if(out) out[0] = '\0';
    for(;;) {
        if(ofs >= len) return 0;
        uint8_t n = buf[ofs];
        if(n == 0) {
            if(end == 0) end = ofs + 1;
            break;
        }
        if((n & 0xC0) == 0xC0) {
            if(ofs + 1 >= len || ++jumps > 16) return 0;
            if(end == 0) end = ofs + 2;
            ofs = (size_t)(n & 0x3F) << 8 | buf[ofs + 1];
            continue;
        }
        if((n & 0xC0) != 0 || ofs + 1 + n > len) return 0;
        if(out) {
            if(written + n + 2 > kNameSize) return 0;
            if(written > 0) out[written++] = '.';
            memcpy(out + written, buf + ofs + 1, n);
            written += n;
            out[written] = '\0';
        }
        ofs += 1 + n;
    }
    return end;
}

/* A query for `name`'s A record: its length, 0 when the name cannot be one. */
size_t build_query(const char* name, uint16_t txnid, uint8_t* out, size_t size) {
    size_t n = strlen(name);
    if(n == 0 || n > 253 || 12 + n + 2 + 4 > size) return 0;
    memset(out, 0, 12);
    out[0] = (uint8_t)(txnid >> 8);
    out[1] = (uint8_t)txnid;
    out[2] = 0x01; // recursion desired
    out[5] = 1;    // one question
    size_t pos = 12;
    const char* label = name;
    while(*label) {
        const char* dot = strchr(label, '.');
        size_t l = dot ? (size_t)(dot - label) : strlen(label);
        if(l == 0 || l > 63) return 0;
        for(size_t i = 0; i < l; i++) {
            unsigned char ch = (unsigned char)label[i];
            if(!isalnum(ch) && ch != '-' && ch != '_') return 0;
        }
        out[pos++] = (uint8_t)l;
        memcpy(out + pos, label, l);
        pos += l;
        label += l;
        if(*label == '.') label++;
    }
    out[pos++] = 0;
    out[pos++] = 0;
    out[pos++] = kTypeA;
    out[pos++] = 0;
    out[pos++] = kClassIn;
    return pos;
}

struct mg_connection* conn_by_id(struct mg_mgr* mgr, unsigned long id) {
    for(struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        if(c->id == id && !c->is_closing) return c;
    }
    return nullptr;
}

void finish(struct mg_connection* c, uint32_t ip4) {
    c->is_resolving = 0;
    memcpy(c->rem.ip.ip, &ip4, 4);
    mg_call(c, MG_EV_RESOLVE, nullptr);
    if(!c->is_closing) mg_connect_resolved(c);
}

void cache_put(DnsState* st, const char* name, uint32_t ip4, uint32_t ttl) {
    uint64_t now = mg_millis();
    DnsCacheEntry* slot = &st->cache[0];
    for(auto& e : st->cache) {
        if(strcasecmp(e.name, name) == 0) {
            slot = &e;
            break;
        }
        if(e.stored < slot->stored) slot = &e; // the oldest (or an empty one)
    }
    if(ttl > MG_DNS_CACHE_MAX_TTL_S) ttl = MG_DNS_CACHE_MAX_TTL_S;
    snprintf(slot->name, sizeof(slot->name), "%s", name);
    slot->ip4 = ip4;
    slot->expire = now + (uint64_t)ttl * 1000;
    slot->stored = now + 1;
}

bool cache_get(DnsState* st, const char* name, uint32_t* ip4) {
    if(st == nullptr) return false;
    uint64_t now = mg_millis();
    for(auto& e : st->cache) {
        if(e.stored != 0 && e.expire > now && strcasecmp(e.name, name) == 0) {
            *ip4 = e.ip4;
            return true;
        }
    }
    return false;
}

void unlink_query(DnsState* st, DnsQuery* q) {
    for(DnsQuery** p = &st->queries; *p; p = &(*p)->next) {
        if(*p == q) {
            *p = q->next;
            break;
        }
    }
    mg_free(q);
}

/* Every waiting connection gets `reason`. */
void fail_all(struct mg_mgr* mgr, const char* reason) {
    DnsState* st = state_of(mgr, false);
    while(st != nullptr && st->queries != nullptr) {
        DnsQuery* q = st->queries;
        struct mg_connection* c = conn_by_id(mgr, q->conn_id);
        char name[kNameSize];
        memcpy(name, q->name, sizeof(name));
        unlink_query(st, q);
        if(c != nullptr) mg_error(c, "%s %s", name, reason);
    }
}

void dns_cb(struct mg_connection* c, int ev, void*) {
    struct mg_mgr* mgr = c->mgr;
    DnsState* st = state_of(mgr, false);
    if(ev == MG_EV_READ) {
        struct mg_dns_message dm;
        bool ok = mg_dns_parse(c->recv.buf, c->recv.len, &dm);
        c->recv.len = 0;
        for(DnsQuery* q = st ? st->queries : nullptr; ok && q != nullptr; q = q->next) {
            if(q->txnid != dm.txnid || strcasecmp(q->name, dm.name) != 0) continue;
            struct mg_connection* target = conn_by_id(mgr, q->conn_id);
            unlink_query(st, q);
            if(target == nullptr) break;
            if(dm.resolved) {
                cache_put(st, dm.name, dm.addr.ip.ip4, dm.ttl);
                finish(target, dm.addr.ip.ip4);
            } else {
                mg_error(target, "%s DNS lookup failed", dm.name);
            }
            break;
        }
    } else if(ev == MG_EV_POLL && st != nullptr) {
        uint64_t now = mg_millis();
        DnsQuery* next;
        for(DnsQuery* q = st->queries; q != nullptr; q = next) {
            next = q->next;
            struct mg_connection* target = conn_by_id(mgr, q->conn_id);
            if(target != nullptr && q->expire > now) continue;
            char name[kNameSize];
            memcpy(name, q->name, sizeof(name));
            unlink_query(st, q);
            if(target != nullptr) mg_error(target, "%s DNS timeout", name);
        }
    } else if(ev == MG_EV_ERROR || ev == MG_EV_CLOSE) {
        if(mgr->dns4.c == c) mgr->dns4.c = nullptr;
        fail_all(mgr, "DNS server unreachable");
    }
}

/* The manager's resolver socket, made on first use. */
struct mg_connection* resolver(struct mg_mgr* mgr) {
    if(mgr->dns4.c != nullptr) return mgr->dns4.c;
    struct mg_addr addr;
    const char* url = mgr->dns4.url ? mgr->dns4.url : "";
    if(strncmp(url, "udp://", 6) != 0 || !mg_aton(mg_url_host(url), &addr) || mg_url_port(url) == 0) return nullptr;
    struct mg_connection* c = mg_connect(mgr, url, nullptr, nullptr);
    if(c == nullptr || c->is_closing) return nullptr;
    c->pfn = dns_cb;
    mgr->dns4.c = c;
    return c;
}

} // namespace

extern "C" {

bool mg_aton(struct mg_str host, struct mg_addr* addr) {
    unsigned parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    for(int part = 0; part < 4; part++) {
        size_t digits = 0;
        while(i < host.len && isdigit((unsigned char)host.buf[i]) && digits < 3) {
            parts[part] = parts[part] * 10 + (unsigned)(host.buf[i++] - '0');
            digits++;
        }
        if(digits == 0 || parts[part] > 255) return false;
        if(part < 3) {
            if(i >= host.len || host.buf[i] != '.') return false;
            i++;
        }
    }
    if(i != host.len) return false;
    addr->is_ip6 = false;
    for(int k = 0; k < 4; k++) addr->ip.ip[k] = (uint8_t)parts[k];
    return true;
}

bool mg_dns_parse(const uint8_t* buf, size_t len, struct mg_dns_message* dm) {
    memset(dm, 0, sizeof(*dm));
    if(buf == nullptr || len < 12) return false;
    uint16_t flags = be16(buf + 2);
    uint16_t questions = be16(buf + 4), answers = be16(buf + 6);
    if(!(flags & 0x8000) || questions != 1) return false; // a response to one question
    dm->txnid = be16(buf);
    size_t ofs = read_name(buf, len, 12, dm->name);
    if(ofs == 0 || ofs + 4 > len) return false;
    ofs += 4; // type and class of the question
    if((flags & 0x000F) != 0) return true; // an error code: no such name, or refused
    for(uint16_t i = 0; i < answers; i++) {
        ofs = read_name(buf, len, ofs, nullptr);
        if(ofs == 0 || ofs + 10 > len) return false;
        uint16_t type = be16(buf + ofs), klass = be16(buf + ofs + 2);
        uint32_t ttl = be32(buf + ofs + 4);
        uint16_t rdlen = be16(buf + ofs + 8);
        ofs += 10;
        if(ofs + rdlen > len) return false;
        if(type == kTypeA && klass == kClassIn && rdlen == 4) {
            // The first address (a CNAME chain before it names other hosts).
            memcpy(dm->addr.ip.ip, buf + ofs, 4);
            dm->ttl = ttl > 0x7FFFFFFF ? 0 : ttl;
            dm->resolved = true;
            return true;
        }
        ofs += rdlen;
    }
    return true;
}

void mg_resolve(struct mg_connection* c, const char* url) {
    struct mg_mgr* mgr = c->mgr;
    struct mg_str host = mg_url_host(url);
    uint16_t port = mg_url_port(url);
    if(host.len == 0 || port == 0) {
        mg_error(c, "bad URL: %s", url);
        return;
    }
    c->rem.port = (uint16_t)((port >> 8) | (port << 8));
    if(mg_aton(host, &c->rem)) {
        mg_connect_resolved(c);
        return;
    }
    char name[kNameSize];
    if(host.len >= sizeof(name)) {
        mg_error(c, "bad host name");
        return;
    }
    memcpy(name, host.buf, host.len);
    name[host.len] = '\0';
    uint32_t ip4;
    if(cache_get(state_of(mgr, false), name, &ip4)) {
        finish(c, ip4);
        return;
    }
    uint8_t query[12 + kNameSize + 6];
    uint16_t txnid;
    mg_random(&txnid, sizeof(txnid));
    size_t query_len = build_query(name, txnid, query, sizeof(query));
    if(query_len == 0) {
        mg_error(c, "bad host name: %s", name);
        return;
    }
    struct mg_connection* dns = resolver(mgr);
    if(dns == nullptr) {
        mg_error(c, "no DNS server (%s)", mgr->dns4.url ? mgr->dns4.url : "none");
        return;
    }
    DnsState* st = state_of(mgr, true);
    auto* q = static_cast<DnsQuery*>(mg_calloc(1, sizeof(DnsQuery)));
    q->conn_id = c->id;
    q->txnid = txnid;
    q->expire = mg_millis() + (uint64_t)(mgr->dnstimeout > 0 ? mgr->dnstimeout : MG_DNS_DEFAULT_TIMEOUT_MS);
    memcpy(q->name, name, sizeof(name));
    q->next = st->queries;
    st->queries = q;
    c->is_resolving = 1;
    MG_DEBUG(("%lu resolving %s", c->id, name));
    mg_send(dns, query, query_len);
}

void mg_dns_free(struct mg_mgr* mgr) {
    DnsState* st = state_of(mgr, false);
    if(st == nullptr) return;
    while(st->queries != nullptr) unlink_query(st, st->queries);
    mg_free(st);
    mgr->dns_state = nullptr;
}

} // extern "C"
