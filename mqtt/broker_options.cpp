/*
 * Turns command-line options into the settings an MQTT client starts with. A program feeds its
 * options one by one to take_broker_option, which only stores them, then calls settle_broker once,
 * which parses the URL, checks the options against each other and reads the password file. Checks
 * wait until then because they depend on several options, whatever order those came in.
 */
#include "broker_options.h"

#include <fstream>

namespace fleet {
namespace {

// Only the first line counts, and a trailing carriage return is dropped so that a file with
// Windows line ends gives the same password. An empty first line is an error even if more lines
// follow.
bool read_password(const std::string& path, std::string* password, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the password file " + path;
        return false;
    }
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    if (password->empty()) {
        *error = "the password file " + path + " is empty";
        return false;
    }
    return true;
}

}  // namespace

// The default CA folder named in this text is set in MqttClient, so the two must change together.
const char* broker_options_help() {
    return "  --broker URL        mqtt://[USER[:PASSWORD]@]HOST[:PORT] or mqtts://... (TLS)\n"
           "  --user NAME         the broker's user (instead of the URL's)\n"
           "  --password-file F   the user's password, the first line of F\n"
           "  --cafile FILE       the CA of the broker's certificate (mqtts://; default the\n"
           "                      system's, /etc/ssl/certs)\n"
           "  --capath DIR        a folder of CA certificates instead\n"
           "  --cert FILE --key FILE  a client certificate and its key\n"
           "  --insecure          allow plain mqtt:// to a broker off this machine\n";
}

// Nothing is checked here, and an option given twice keeps its last value.
bool take_broker_option(const std::string& name, const std::string& value, BrokerChoice* choice) {
    if (name == "--broker") choice->broker = value;
    else if (name == "--user") choice->user = value;
    else if (name == "--password-file") choice->password_file = value;
    else if (name == "--cafile") choice->cafile = value;
    else if (name == "--capath") choice->capath = value;
    else if (name == "--cert") choice->certfile = value;
    else if (name == "--key") choice->keyfile = value;
    else if (name == "--insecure") choice->insecure = true;
    else return false;
    return true;
}

// *out is written only on success; a failure leaves the caller's settings alone.
bool settle_broker(const BrokerChoice& choice, ClientSettings* out, std::string* error) {
    if (choice.broker.empty()) {
        *error = "--broker URL is missing";
        return false;
    }
    ClientSettings settings;
    if (!parse_broker_url(choice.broker, &settings.url, error)) return false;
    // True when exactly one of the two is given.
    if (choice.certfile.empty() != choice.keyfile.empty()) {
        *error = "--cert and --key go together";
        return false;
    }
    if ((!choice.certfile.empty() || !choice.cafile.empty() || !choice.capath.empty()) &&
        !settings.url.tls) {
        *error = "certificates need an mqtts:// broker";
        return false;
    }
    // Must come before the password file's check, which accepts a user from either place. Only the
    // user is replaced: a password in the URL stays unless a file gives another.
    if (!choice.user.empty()) settings.url.user = choice.user;
    if (!choice.password_file.empty()) {
        if (settings.url.user.empty()) {
            *error = "--password-file needs a user (--user or the URL's)";
            return false;
        }
        if (!read_password(choice.password_file, &settings.url.password, error)) return false;
    }
    // TLS, a loopback host or --insecure is each enough to pass. The message uses printable_url,
    // which masks the password.
    if (!settings.url.tls && !choice.insecure && !is_loopback_host(settings.url.host)) {
        *error = "the broker " + printable_url(settings.url) +
                 " is not on this machine and plain mqtt:// is not encrypted (commands and "
                 "passwords in the clear): use mqtts://, or --insecure to allow it";
        return false;
    }
    settings.cafile = choice.cafile;
    settings.capath = choice.capath;
    settings.certfile = choice.certfile;
    settings.keyfile = choice.keyfile;
    *out = settings;
    return true;
}

}  // namespace fleet
