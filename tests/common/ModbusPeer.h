#pragma once

// A Modbus TCP peer on 127.0.0.1 built on libmodbus, running in its own thread, for the tests and
// benchmarks of the light-barrier reader: an independent implementation answers our frames.

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ModbusPeer {
public:
    enum class Behaviour {
        Answer,     // a real server with the twelve inputs at 0x5000
        WrongUnit,  // answers with the unit identifier plus one
        Exception,  // answers every request with "illegal data address"
        Silent,     // reads the requests and never answers
        ShortCount, // a well-formed reply with one data byte where two are asked for
        ShortData,  // a reply whose data count says two bytes but that carries one
    };

    static constexpr int kInputStart = 0x5000;
    static constexpr int kInputCount = 12;

    explicit ModbusPeer(Behaviour behaviour = Behaviour::Answer) : behaviour_(behaviour)
    {
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        mapping_ = modbus_mapping_new_start_address(kInputStart, kInputCount, 0, 0, 0, 0, 0, 0);
        listener_ = modbus_tcp_listen(ctx_, 8);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (listener_ >= 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~ModbusPeer()
    {
        stop_ = true;
        thread_.join();
        for (int client : clients_)
            ::close(client);
        if (listener_ >= 0)
            ::close(listener_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
    }

    ModbusPeer(const ModbusPeer&) = delete;
    ModbusPeer& operator=(const ModbusPeer&) = delete;

    uint16_t port() const { return port_; }
    bool listening() const { return port_ != 0; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }

    // Sets input `index` (0 = X0, 8 = X10) of the controller.
    void setInput(int index, bool on)
    {
        std::lock_guard lock(mutex_);
        mapping_->tab_bits[index] = on ? 1 : 0;
    }

    // The raw bytes of the last request received (header included).
    std::vector<uint8_t> lastRequest() const
    {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }

private:
    void serve()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int client : clients_)
                fds.push_back({client, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client >= 0) {
                    clients_.push_back(client);
                    ++connections_;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    handle(fds[i].fd);
            }
        }
    }

    void handle(int client)
    {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(ctx_, client);
        const int length = modbus_receive(ctx_, query);
        if (length <= 0) {
            ::close(client);
            std::erase(clients_, client);
            return;
        }
        ++requests_;
        std::lock_guard lock(mutex_);
        lastRequest_.assign(query, query + length);
        switch (behaviour_) {
        case Behaviour::Answer:
            modbus_reply(ctx_, query, length, mapping_);
            break;
        case Behaviour::WrongUnit: {
            const uint8_t unit = uint8_t(query[6] + 1);
            const uint8_t reply[] = {unit, 0x01, 0x02, 0x05, 0x08};
            modbus_send_raw_request(ctx_, reply, sizeof reply);
            break;
        }
        case Behaviour::Exception:
            modbus_reply_exception(ctx_, query, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
            break;
        case Behaviour::Silent:
            break;
        case Behaviour::ShortCount:
        case Behaviour::ShortData: {
            // Echoes transaction, protocol and unit; the length field counts what is sent.
            const uint8_t count = behaviour_ == Behaviour::ShortCount ? 1 : 2;
            const uint8_t reply[] = {query[0], query[1], query[2], query[3], 0x00, 0x04, query[6], 0x01, count, 0x05};
            ::send(modbus_get_socket(ctx_), reply, sizeof reply, MSG_NOSIGNAL);
            break;
        }
        }
    }

    Behaviour behaviour_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<uint8_t> lastRequest_;
    std::thread thread_;
};
