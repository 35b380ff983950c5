// The request ids a bridge has taken, each remembered until its command's
// expiry has passed: MQTT delivers a command at least once, and a second
// delivery of an id still remembered is refused, so each runs at most once.
// A command past its expiry is refused anyway, so forgetting it then is
// safe; the memory is bounded, and when it is full a new id is refused
// (busy) rather than an unexpired one forgotten.
#ifndef HALVO_FLEET_SEEN_REQUESTS_H
#define HALVO_FLEET_SEEN_REQUESTS_H

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>

namespace fleet {

class SeenRequests {
public:
    enum class Admit { fresh, duplicate, full };

    explicit SeenRequests(std::size_t limit) : limit_(limit) {}

    // Takes id (expiring at expires_ms) as of now_ms, both on one clock.
    Admit admit(const std::string& id, double expires_ms, double now_ms);
    std::size_t size() const { return expiry_.size(); }

private:
    void forget_expired(double now_ms);

    const std::size_t limit_;
    std::unordered_map<std::string, double> expiry_;
    std::multimap<double, std::string> by_expiry_;
};

}  // namespace fleet

#endif
