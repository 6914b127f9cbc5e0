// The network work of one ad request and nothing else: reads an HTTP request,
// makes three keep-alive HTTP exchanges with the bidder stand-ins and one Redis
// round trip at once, then writes a fixed answer and closes, on one thread with
// plain epoll (descriptors registered once, level-triggered). No decoding, no
// auction, no lines, no rows. Its CPU per answer is the floor under which no
// program making the same exchanges on the same machine can go.
//
// Usage: exchange_floor LISTEN_PORT DSP_PORT REDIS_PORT ANSWER_FILE BID_PATH...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Serves each client request by running a fixed set of upstream exchanges at once and answering
// when the last reply is in. The main loop gets Conn pointers back from epoll and passes them to
// Readable, which collects bytes until a message is whole. A whole client request goes to Start,
// which creates a Job and sends on one bidder connection per prepared request and one Redis
// connection. Each whole reply puts its connection back on an idle list and calls Finish. The
// globals are filled by main before the loop and used without locks, as there is one thread.
enum class Kind { kListener, kClient, kBidder, kRedis };

struct Job;

// One socket with the bytes read from it so far. On an upstream connection a non-null job means an
// exchange is running and null means it sits in an idle list; on a client it is set once the
// request has started.
struct Conn {
    Kind kind;
    int fd;
    std::string in;
    Job* job = nullptr;
    // Set by Close while the object still exists, because later events of the same batch may point
    // to it.
    bool closed = false;
};

struct Job {
    // Becomes null if the client disconnects first; the job then lives on until its remaining
    // replies are in.
    Conn* client = nullptr;
    // Replies still to come: with three bid paths it starts at 4, three bidders and Redis.
    int waiting = 0;
};

std::string answer;
std::vector<std::string> bid_requests;
std::string redis_command;
int epoll_fd = -1;
sockaddr_in dsp_addr{};
sockaddr_in redis_addr{};
// Used as stacks: Upstream takes from the back and replies return there, so the most recently used
// connection goes out first.
std::vector<Conn*> idle_bidders;
std::vector<Conn*> idle_redis;
std::vector<Conn*> closed_this_round;  // freed once the round's events are handled

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The event carries the Conn pointer itself, so the object must keep its address for as long as it
// is registered.
void Watch(Conn* c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c->fd, &ev);
}

void Close(Conn* c) {
    close(c->fd);  // also leaves the epoll set
    c->closed = true;
    closed_this_round.push_back(c);
}

// Reuses an idle connection or opens a new one, so the pool grows to the largest number of
// exchanges that were running at once.
Conn* Upstream(Kind kind) {
    auto& idle = kind == Kind::kBidder ? idle_bidders : idle_redis;
    if (!idle.empty()) {
        Conn* c = idle.back();
        idle.pop_back();
        return c;
    }
    const sockaddr_in& to = kind == Kind::kBidder ? dsp_addr : redis_addr;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The socket is still blocking here, so the connection is established when this returns. The
    // loop waits meanwhile, but only when no idle connection was left.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    auto* c = new Conn{kind, fd, {}, nullptr};
    Watch(c);
    return c;
}

// There is no buffer for unsent bytes: one write has to take the whole message, and a short or
// failed write ends the program.
void Send(int fd, const std::string& bytes) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror("write");
        std::exit(1);
    }
}

// Length of a whole HTTP message at the front of `s` (headers and a
// Content-Length body), or 0 while incomplete.
std::size_t HttpMessageLength(const std::string& s) {
    const auto end = s.find("\r\n\r\n");
    if (end == std::string::npos) {
        return 0;
    }
    std::size_t body = 0;
    for (const char* name : {"Content-Length:", "content-length:"}) {
        // The name counts only when it stands before the blank line, so the same text inside a
        // body is ignored. Without the header the body length stays 0.
        if (auto at = s.find(name); at != std::string::npos && at < end) {
            body = std::strtoul(s.c_str() + at + std::strlen(name), nullptr, 10);
        }
    }
    // With the blank line at offset 40 and Content-Length 5, the message is 40 + 4 + 5 = 49 bytes
    // long.
    const std::size_t whole = end + 4 + body;
    return s.size() >= whole ? whole : 0;
}

void Finish(Job* job) {
    if (--job->waiting == 0) {
        if (job->client != nullptr) {  // else the client went away meanwhile
            Send(job->client->fd, answer);
            Close(job->client);
        }
        delete job;
    }
}

void Start(Conn* client) {
    auto* job = new Job{client, static_cast<int>(bid_requests.size()) + 1};
    client->job = job;
    for (const auto& request : bid_requests) {
        Conn* b = Upstream(Kind::kBidder);
        b->job = job;
        Send(b->fd, request);
    }
    Conn* r = Upstream(Kind::kRedis);
    r->job = job;
    Send(r->fd, redis_command);
}

void Readable(Conn* c) {
    char buf[16384];
    // One read per event is enough: epoll is level-triggered, so bytes beyond the buffer are
    // reported again in the next round.
    const ssize_t n = read(c->fd, buf, sizeof buf);
    if (n <= 0) {
        // Detaches the job, so that Finish does not write to a client that has been closed and
        // freed.
        if (c->kind == Kind::kClient && c->job != nullptr) {
            c->job->client = nullptr;
        }
        if (c->kind != Kind::kClient && c->job == nullptr) {
            auto& idle = c->kind == Kind::kBidder ? idle_bidders : idle_redis;
            // Without this Upstream could later hand out the closed connection.
            std::erase(idle, c);
        }
        if (c->job == nullptr || c->kind == Kind::kClient) {
            Close(c);  // an idle upstream closed, or a client went away
            return;
        }
        std::fprintf(stderr, "upstream closed during an exchange\n");
        std::exit(1);
    }
    c->in.append(buf, static_cast<std::size_t>(n));
    switch (c->kind) {
        case Kind::kClient:
            if (HttpMessageLength(c->in) > 0) {
                Start(c);
            }
            return;
        case Kind::kBidder:
            if (HttpMessageLength(c->in) > 0) {
                c->in.clear();
                // The connection is made idle before Finish runs, and the job pointer is taken out
                // first because Finish may delete the job.
                Job* job = std::exchange(c->job, nullptr);
                idle_bidders.push_back(c);
                Finish(job);
            }
            return;
        case Kind::kRedis:
            // A reply counts as whole when it ends in a line break, which fits the one-line status
            // that SET returns.
            if (c->in.size() >= 2 && c->in.compare(c->in.size() - 2, 2, "\r\n") == 0) {
                c->in.clear();
                Job* job = std::exchange(c->job, nullptr);
                idle_redis.push_back(c);
                Finish(job);
            }
            return;
        case Kind::kListener:
            return;
    }
}

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT DSP_PORT REDIS_PORT ANSWER_FILE BID_PATH...\n", argv[0]);
        return 2;
    }
    dsp_addr = Loopback(std::atoi(argv[2]));
    redis_addr = Loopback(std::atoi(argv[3]));
    const std::string body = ReadFile(argv[4]);
    answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    // A bid request of the size the service sends for the benchmark's ad request.
    const std::string bid_body = "{\"id\":\"bench\",\"imp\":[{\"id\":\"1\"}],\"pad\":\"" + std::string(1100, 'x') + "\"}";
    for (int i = 5; i < argc; ++i) {
        bid_requests.push_back(std::string("POST ") + argv[i] +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "x-openrtb-version: 2.5\r\nContent-Length: " +
                               std::to_string(bid_body.size()) + "\r\n\r\n" + bid_body);
    }
    const std::string value(600, 'v');
    // The command in Redis's wire format: an array of five strings, each preceded by its length in
    // bytes, such as $10 for floor:vast. The key expires after 60 seconds.
    redis_command = "*5\r\n$3\r\nSET\r\n$10\r\nfloor:vast\r\n$" + std::to_string(value.size()) + "\r\n" + value +
                    "\r\n$2\r\nEX\r\n$2\r\n60\r\n";

    epoll_fd = epoll_create1(0);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    // This side closes the client connections, which leaves many in TIME_WAIT; without the option
    // a restart could fail to bind the port.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in at = Loopback(std::atoi(argv[1]));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(listener, 4096) != 0) {
        std::perror("listen");
        return 1;
    }
    // Lives on main's stack and is never passed to Close, so the delete loop below never sees it.
    Conn listening{Kind::kListener, listener, {}, nullptr};
    Watch(&listening);
    epoll_event events[256];
    for (;;) {
        const int n = epoll_wait(epoll_fd, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<Conn*>(events[i].data.ptr);
            // An earlier event of this batch can have closed it, as when a last reply finishes the
            // job of a client whose own event comes later.
            if (c->closed) {
                continue;
            }
            if (c->kind != Kind::kListener) {
                Readable(c);
                continue;
            }
            // Takes all waiting connections; the listener is non-blocking, so accept4 fails once
            // none is left.
            for (;;) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (fd < 0) {
                    break;
                }
                Watch(new Conn{Kind::kClient, fd, {}, nullptr});
            }
        }
        for (Conn* c : closed_this_round) {
            delete c;
        }
        closed_this_round.clear();
    }
}
