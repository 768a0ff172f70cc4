// PIN pairing: the five steps of /pair, the table of pairing sessions, and the operator's
// list, PIN entry and cancel.
//
// Unpaired peers can reach /pair, so the table is guarded against them: one address holds
// only a few sessions at once (a new one replaces its oldest), strangers together leave the
// last places to the host itself and to paired clients' addresses, a first step whose
// requester closed its connection is dropped, and expired sessions are swept by the
// service's thread.
// Nobody waits on a thread for the PIN: the operator's call is answered by a callback, and
// the PIN typed on the console is read on a thread of its own.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>
#include <openssl/crypto.h>

#include "config/config.h"
#include "core/log_gate.h"
#include "core/logging.h"
#include "net/connection_limits.h"
#include "net/network.h"
#include "gamestream/nvhttp_internal.h"
#include "core/utility.h"

namespace nvhttp {

using clock_t_ = std::chrono::steady_clock;

struct pairing_completion_t {
  std::condition_variable cv;
  std::mutex mutex;
  bool result = false;
  bool done = false;
  // The operator's asynchronous PIN call, told the outcome once.
  std::function<void(bool)> on_done;
};

struct pair_session_t {
  std::string uniqueid;
  std::string client_cert;
  std::string name;
  std::uint32_t permissions = client_perm::legacy_default;
  std::optional<crypto::aes_t> cipher_key;
  std::string client_hash;
  std::string server_secret;
  std::string server_challenge;
  std::shared_ptr<pairing_completion_t> completion = std::make_shared<pairing_completion_t>();
  http_server::response_ptr held_response;
  std::string salt;
  std::string pairing_id;
  std::string device_name;
  std::string address;
  // From the host itself or from a paired client's address: may use the reserved places.
  bool trusted_address = false;
  clock_t_::time_point deadline;
  int phase = 0;
  bool failed = false;
};

namespace {

std::unordered_map<std::string, pair_session_t> map_id_sess;

std::mutex& map_id_sess_mutex() {
  static std::mutex m;
  return m;
}

std::string hex_upper(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string{bytes.begin(), bytes.end()};
}

void complete(pairing_completion_t& completion, bool result) {
  std::function<void(bool)> on_done;
  {
    std::lock_guard lg{completion.mutex};
    if (completion.done) {
      return;
    }
    completion.result = result;
    completion.done = true;
    on_done = std::move(completion.on_done);
  }
  completion.cv.notify_all();
  // Only writes a reply; it takes none of this module's locks.
  if (on_done) {
    on_done(result);
  }
}

// The operator's PIN calls that wait for their client's last step, until their wait ends.
struct pin_wait_t {
  std::string pairing_id;
  std::shared_ptr<pairing_completion_t> completion;
  clock_t_::time_point wait_end;
};

std::mutex pin_waits_mutex;
std::vector<pin_wait_t> pin_waits;

void complete_pairing(pair_session_t& session, bool result) {
  complete(*session.completion, result);
}

bool write_pairing_response(pair_session_t& session, const pt::ptree& tree) {
  if (!session.held_response) {
    return false;
  }
  respond(session.held_response, tree);
  session.held_response.reset();
  return true;
}

void fail_pair(pair_session_t& session, pt::ptree& tree, std::string_view message) {
  tree.put("root.paired", 0);
  tree.put("root.<xmlattr>.status_code", 400);
  tree.put("root.<xmlattr>.status_message", std::string{message});
  session.failed = true;
  complete_pairing(session, false);
}

void expire_pair_sessions_unlocked(clock_t_::time_point now) {
  for (auto it = map_id_sess.begin(); it != map_id_sess.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    pt::ptree tree;
    tree.put("root.paired", 0);
    tree.put("root.<xmlattr>.status_code", 408);
    tree.put("root.<xmlattr>.status_message", "Pairing session expired");
    write_pairing_response(it->second, tree);
    complete_pairing(it->second, false);
    it = map_id_sess.erase(it);
  }
}

void remove_session_unlocked(const std::string& uniqueid) {
  auto it = map_id_sess.find(uniqueid);
  if (it != map_id_sess.end()) {
    complete_pairing(it->second, false);
    map_id_sess.erase(it);
  }
}

// Makes room for one more session of this address: while it holds its share, its oldest
// session (one still waiting for its PIN first) is answered 503 and removed.
void limit_address_unlocked(const std::string& address) {
  while (true) {
    std::size_t held = 0;
    auto oldest = map_id_sess.end();
    for (auto it = map_id_sess.begin(); it != map_id_sess.end(); ++it) {
      if (it->second.address != address) {
        continue;
      }
      ++held;
      const auto older = [](const pair_session_t& a, const pair_session_t& b) {
        if ((a.phase == 0) != (b.phase == 0)) {
          return a.phase == 0;
        }
        return a.deadline < b.deadline;
      };
      if (oldest == map_id_sess.end() || older(it->second, oldest->second)) {
        oldest = it;
      }
    }
    if (held < max_pair_sessions_per_address) {
      return;
    }
    if (const auto count = logging::peer_line_gate().tick("pending pairings", address)) {
      TF_LOG(info) << "Pairing: [" << address << "] holds " << held
                   << " pending pairings; replacing its oldest" << logging::times_since_last(*count);
    }
    pt::ptree tree;
    tree.put("root.paired", 0);
    tree.put("root.<xmlattr>.status_code", 503);
    tree.put("root.<xmlattr>.status_message", "Too many pending pairing sessions");
    write_pairing_response(oldest->second, tree);
    complete_pairing(oldest->second, false);
    map_id_sess.erase(oldest);
  }
}

// 0 inserted, 1 this client already has a session, 2 the table is full.
int insert_pair_session(pair_session_t&& session, std::string& id) {
  std::lock_guard lg{map_id_sess_mutex()};
  const auto now = clock_t_::now();
  expire_pair_sessions_unlocked(now);
  id.clear();
  if (map_id_sess.contains(session.uniqueid)) {
    return 1;
  }
  limit_address_unlocked(session.address);
  if (map_id_sess.size() >= max_pair_sessions) {
    return 2;
  }
  if (!session.trusted_address) {
    const auto strangers = std::count_if(map_id_sess.begin(), map_id_sess.end(), [](const auto& e) {
      return !e.second.trusted_address;
    });
    if (static_cast<std::size_t>(strangers) >= max_pair_sessions - reserved_pair_sessions) {
      return 2;
    }
  }
  while (true) {
    auto drawn = crypto::rand_alphabet(32, "0123456789abcdef");
    if (!drawn) {
      // Without a secure generator the operator's pairing id would be guessable.
      return 2;
    }
    const bool taken = std::any_of(map_id_sess.begin(), map_id_sess.end(), [&](const auto& entry) {
      return entry.second.pairing_id == *drawn;
    });
    if (!taken) {
      id = std::move(*drawn);
      break;
    }
  }
  session.pairing_id = id;
  session.deadline = now + pair_session_lifetime;
  auto key = session.uniqueid;
  map_id_sess.emplace(std::move(key), std::move(session));
  return 0;
}

bool evict_abandoned_pair_session(const std::string& uniqueid) {
  std::lock_guard lg{map_id_sess_mutex()};
  auto it = map_id_sess.find(uniqueid);
  if (it == map_id_sess.end() || it->second.phase == 0) {
    return false;
  }
  complete_pairing(it->second, false);
  map_id_sess.erase(it);
  return true;
}

// Step 1's work, once the PIN is known.
void getservercert(pair_session_t& session, pt::ptree& tree, const std::string& pin) {
  if (session.phase != 0) {
    fail_pair(session, tree, "Out of order call to getservercert");
    return;
  }
  session.phase = 1;
  if (session.salt.size() < 32) {
    fail_pair(session, tree, "Salt too short");
    return;
  }
  const auto salt = util::from_hex<std::array<std::uint8_t, 16>>(
      std::string_view{session.salt}.substr(0, 32), true);
  session.cipher_key = crypto::gen_aes_key(salt, pin);
  tree.put("root.paired", 1);
  tree.put("root.plaincert", hex_upper(conf_intern.servercert));
  tree.put("root.<xmlattr>.status_code", 200);
}

void clientchallenge(pair_session_t& session, pt::ptree& tree, const std::string& data) {
  if (session.phase != 1) {
    fail_pair(session, tree, "Out of order call to clientchallenge");
    return;
  }
  session.phase = 2;
  if (!session.cipher_key) {
    fail_pair(session, tree, "Cipher key not set");
    return;
  }
  crypto::cipher::ecb_t cipher{*session.cipher_key, false};
  std::vector<std::uint8_t> challenge;
  cipher.decrypt(data, challenge);

  auto secret = crypto::rand(16);
  auto server_challenge = crypto::rand(16);
  if (!secret || !server_challenge) {
    fail_pair(session, tree, "Cipher key not set");
    return;
  }
  session.server_secret = std::move(*secret);
  session.server_challenge = std::move(*server_challenge);

  const auto server_x509 = crypto::x509(conf_intern.servercert);
  const auto signature = server_x509 ? crypto::signature(server_x509) : std::string_view{};
  const auto hash =
      crypto::hash(as_text(challenge) + std::string{signature} + session.server_secret);

  std::string plain{hash.begin(), hash.end()};
  plain += session.server_challenge;
  std::vector<std::uint8_t> encrypted;
  cipher.encrypt(plain, encrypted);

  tree.put("root.paired", 1);
  tree.put("root.challengeresponse", hex_upper(as_text(encrypted)));
  tree.put("root.<xmlattr>.status_code", 200);
}

void serverchallengeresp(pair_session_t& session, pt::ptree& tree, const std::string& data) {
  if (session.phase != 2) {
    fail_pair(session, tree, "Out of order call to serverchallengeresp");
    return;
  }
  session.phase = 3;
  if (!session.cipher_key || session.server_secret.empty()) {
    fail_pair(session, tree, "Cipher key or serversecret not set");
    return;
  }
  crypto::cipher::ecb_t cipher{*session.cipher_key, false};
  std::vector<std::uint8_t> client_hash;
  cipher.decrypt(data, client_hash);
  session.client_hash = as_text(client_hash);

  const auto signature = crypto::sign256(crypto::pkey(conf_intern.pkey), session.server_secret);
  tree.put("root.pairingsecret", hex_upper(session.server_secret + as_text(signature)));
  tree.put("root.paired", 1);
  tree.put("root.<xmlattr>.status_code", 200);
}

void clientpairingsecret(pair_session_t& session, pt::ptree& tree, const std::string& data) {
  if (session.phase != 3) {
    fail_pair(session, tree, "Out of order call to clientpairingsecret");
    return;
  }
  session.phase = 4;
  if (data.size() < 17) {
    fail_pair(session, tree, "Client pairing secret too short");
    return;
  }
  const std::string_view secret = std::string_view{data}.substr(0, 16);
  const std::string_view signature = std::string_view{data}.substr(16);
  const auto client_x509 = crypto::x509(session.client_cert);
  if (!client_x509) {
    fail_pair(session, tree, "Invalid client certificate");
    return;
  }
  const auto expected = crypto::hash(
      session.server_challenge + std::string{crypto::signature(client_x509)} + std::string{secret});
  const bool hash_ok =
      session.client_hash.size() == expected.size() &&
      CRYPTO_memcmp(session.client_hash.data(), expected.data(), expected.size()) == 0;
  const bool signature_ok = crypto::verify256(client_x509, secret, signature);

  bool paired = false;
  if (hash_ok && signature_ok) {
    paired = !add_authorized_client(session.name, session.client_cert, session.permissions).empty();
  }
  tree.put("root.paired", paired ? 1 : 0);
  tree.put("root.<xmlattr>.status_code", 200);
  complete_pairing(session, paired);
}

std::string peer_address(const http_server::request_t& request) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(request.remote.address, ec);
  return ec ? request.remote.address : net::addr_to_normalized_string(address);
}

// Step 1 on arrival: true when the session now holds the response (no reply yet).
bool start_pairing_session(const http_server::response_ptr& response,
                           const http_server::request_t& request, const http_server::fields_t& args,
                           pt::ptree& tree, const std::string& uniqueid) {
  auto clientcert = http_server::find_arg(args, "clientcert");
  auto salt = http_server::find_arg(args, "salt");
  auto devicename = http_server::find_arg(args, "devicename");
  if (!clientcert || !salt || !devicename) {
    tree.put("root.paired", 0);
    tree.put("root.<xmlattr>.status_code", 400);
    tree.put("root.<xmlattr>.status_message", "Missing clientcert, salt or devicename parameter");
    return false;
  }
  const bool pin_stdin = config::brindlow.flags[config::flag::pin_stdin];
  const auto address = peer_address(request);
  const bool trusted = net::is_local_client_address(address) || paired_client_address(address);
  auto make_session = [&] {
    pair_session_t session;
    session.uniqueid = uniqueid;
    session.client_cert = util::from_hex_vec(*clientcert, true);
    session.salt = *salt;
    session.device_name = *devicename;
    session.address = address;
    session.trusted_address = trusted;
    session.held_response = response;
    return session;
  };
  auto session = make_session();
  TF_LOG(debug) << session.client_cert;

  std::string id;
  int r = insert_pair_session(std::move(session), id);
  if (r == 1 && evict_abandoned_pair_session(uniqueid)) {
    r = insert_pair_session(make_session(), id);
  }
  if (r == 0) {
    // A requester that gives up frees its place at once instead of at the expiry.
    response->on_peer_closed([uniqueid, id] { drop_abandoned_pairing(uniqueid, id); });
    if (pin_stdin) {
      queue_console_pin(uniqueid, id);
    }
    return true;
  }
  tree.put("root.paired", 0);
  if (r == 2) {
    tree.put("root.<xmlattr>.status_code", 503);
    tree.put("root.<xmlattr>.status_message", "Too many pending pairing sessions");
  } else {
    tree.put("root.<xmlattr>.status_code", 409);
    tree.put("root.<xmlattr>.status_message",
             "A pairing session with this uniqueid already exists");
  }
  return false;
}

// A session of uniqueid under pairing_id that still waits for its PIN, else none.
pair_session_t* find_first_phase(const std::string& uniqueid, const std::string& pairing_id) {
  auto it = map_id_sess.find(uniqueid);
  if (it == map_id_sess.end() || it->second.pairing_id != pairing_id || it->second.phase != 0) {
    return nullptr;
  }
  return &it->second;
}

pair_session_t* find_waiting(const std::string& pairing_id) {
  for (auto& [_, session] : map_id_sess) {
    if (session.phase == 0 && session.pairing_id == pairing_id) {
      return &session;
    }
  }
  return nullptr;
}

} // namespace

void expire_pair_sessions(clock_t_::time_point now) {
  std::lock_guard lg{map_id_sess_mutex()};
  expire_pair_sessions_unlocked(now);
}

void drop_abandoned_pairing(const std::string& uniqueid, const std::string& pairing_id) {
  std::lock_guard lg{map_id_sess_mutex()};
  auto* session = find_first_phase(uniqueid, pairing_id);
  if (!session) {
    return;
  }
  TF_LOG(debug) << "Pairing: [" << session->address << "] closed its request; dropping it";
  session->held_response.reset(); // nobody left to answer
  remove_session_unlocked(uniqueid);
}

void answer_console_pin(const std::string& uniqueid, const std::string& pairing_id,
                        const std::string& pin) {
  std::lock_guard lg{map_id_sess_mutex()};
  expire_pair_sessions_unlocked(clock_t_::now());
  // Expired, abandoned, cancelled or already answered by the operator: nothing to do.
  auto* session = find_first_phase(uniqueid, pairing_id);
  if (!session) {
    return;
  }
  pt::ptree tree;
  getservercert(*session, tree, pin);
  write_pairing_response(*session, tree);
  if (session->failed) {
    remove_session_unlocked(uniqueid);
  }
}

bool is_valid_pairing_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_valid_pairing_pin(std::string_view pin) {
  return pin.size() == 4 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_valid_pairing_name(std::string_view name) {
  return !name.empty() && name.size() <= 128;
}

void pair(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  pt::ptree tree;
  auto guard = util::fail_guard([&] { respond(response, tree); });

  const auto args = http_server::parse_query(request->query_string);
  const auto uniqueid = http_server::find_arg(args, "uniqueid");
  if (!uniqueid) {
    tree.put("root.<xmlattr>.status_code", 400);
    tree.put("root.<xmlattr>.status_message", "Missing uniqueid parameter");
    return;
  }
  if (const auto phrase = http_server::find_arg(args, "phrase")) {
    if (*phrase == "getservercert") {
      if (start_pairing_session(response, *request, args, tree, *uniqueid)) {
        guard.disable();
      }
      return;
    }
    if (*phrase == "pairchallenge") {
      tree.put("root.paired", 1);
      tree.put("root.<xmlattr>.status_code", 200);
      return;
    }
  }

  std::lock_guard lg{map_id_sess_mutex()};
  expire_pair_sessions_unlocked(clock_t_::now());
  auto it = map_id_sess.find(*uniqueid);
  if (it == map_id_sess.end()) {
    tree.put("root.<xmlattr>.status_code", 400);
    tree.put("root.<xmlattr>.status_message", "Invalid uniqueid");
    return;
  }
  auto& session = it->second;
  bool remove = false;
  if (auto v = http_server::find_arg(args, "clientchallenge")) {
    clientchallenge(session, tree, util::from_hex_vec(*v, true));
  } else if (auto v = http_server::find_arg(args, "serverchallengeresp")) {
    serverchallengeresp(session, tree, util::from_hex_vec(*v, true));
  } else if (auto v = http_server::find_arg(args, "clientpairingsecret")) {
    clientpairingsecret(session, tree, util::from_hex_vec(*v, true));
    remove = true;
  } else {
    fail_pair(session, tree, "Invalid pairing request");
  }
  if (remove || session.failed) {
    remove_session_unlocked(*uniqueid);
  }
}

namespace {

// Step 1's work for the operator's PIN; the wait for the client's last step when the reply
// reached the client, else nothing (the session is then gone).
std::optional<pin_wait_t> begin_pin(const std::string& pairing_id, const std::string& pin,
                                    const std::string& name, std::uint32_t bits) {
  if (!is_valid_pairing_id(pairing_id) || !is_valid_pairing_pin(pin) ||
      !is_valid_pairing_name(name)) {
    return std::nullopt;
  }
  std::lock_guard lock{map_id_sess_mutex()};
  const auto now = clock_t_::now();
  expire_pair_sessions_unlocked(now);
  auto* session = find_waiting(pairing_id);
  if (!session) {
    return std::nullopt;
  }
  pt::ptree tree;
  getservercert(*session, tree, pin);
  if (!session->failed) {
    session->name = name;
    session->permissions = normalize_permissions(bits);
  }
  const bool sent = write_pairing_response(*session, tree);
  if (!sent || session->failed) {
    remove_session_unlocked(session->uniqueid);
    return std::nullopt;
  }
  return pin_wait_t{pairing_id, session->completion,
                    std::min(now + config::stream.ping_timeout, session->deadline)};
}

// The wait ended before the client's last step: the session goes, unless the client has
// finished meanwhile; the outcome.
bool end_pin_wait(const pin_wait_t& wait) {
  {
    std::lock_guard lock{map_id_sess_mutex()};
    for (auto it = map_id_sess.begin(); it != map_id_sess.end(); ++it) {
      if (it->second.pairing_id == wait.pairing_id && it->second.completion == wait.completion) {
        complete_pairing(it->second, false);
        map_id_sess.erase(it);
        break;
      }
    }
  }
  complete(*wait.completion, false);
  std::lock_guard done{wait.completion->mutex};
  return wait.completion->result;
}

} // namespace

bool pin(const std::string& pairing_id, const std::string& pin, const std::string& name,
         std::uint32_t bits) {
  const auto wait = begin_pin(pairing_id, pin, name, bits);
  if (!wait) {
    return false;
  }
  {
    std::unique_lock lock{wait->completion->mutex};
    if (wait->completion->cv.wait_until(lock, wait->wait_end,
                                        [&] { return wait->completion->done; })) {
      return wait->completion->result;
    }
  }
  return end_pin_wait(*wait);
}

void pin_async(const std::string& pairing_id, const std::string& pin, const std::string& name,
               std::uint32_t bits, std::function<void(bool paired)> done) {
  auto wait = begin_pin(pairing_id, pin, name, bits);
  if (!wait) {
    done(false);
    return;
  }
  {
    std::unique_lock lock{wait->completion->mutex};
    if (wait->completion->done) {
      const bool result = wait->completion->result;
      lock.unlock();
      done(result);
      return;
    }
    wait->completion->on_done = std::move(done);
  }
  std::lock_guard lock{pin_waits_mutex};
  pin_waits.push_back(std::move(*wait));
}

void expire_pin_waits(clock_t_::time_point now) {
  std::vector<pin_wait_t> due;
  {
    std::lock_guard lock{pin_waits_mutex};
    for (auto it = pin_waits.begin(); it != pin_waits.end();) {
      bool finished = false;
      {
        std::lock_guard done{it->completion->mutex};
        finished = it->completion->done;
      }
      if (finished || it->wait_end <= now) {
        if (!finished) {
          due.push_back(std::move(*it));
        }
        it = pin_waits.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& wait : due) {
    end_pin_wait(wait); // tells the caller through its callback
  }
}

bool cancel_pairing(const std::string& pairing_id) {
  if (!is_valid_pairing_id(pairing_id)) {
    return false;
  }
  std::lock_guard lg{map_id_sess_mutex()};
  expire_pair_sessions_unlocked(clock_t_::now());
  auto* session = find_waiting(pairing_id);
  if (!session) {
    return false;
  }
  pt::ptree tree;
  tree.put("root.paired", 0);
  tree.put("root.<xmlattr>.status_code", 400);
  tree.put("root.<xmlattr>.status_message", "Pairing request cancelled by operator");
  write_pairing_response(*session, tree);
  remove_session_unlocked(session->uniqueid);
  return true;
}

std::vector<pending_pairing_t> get_pending_pairings() {
  std::lock_guard lg{map_id_sess_mutex()};
  expire_pair_sessions_unlocked(clock_t_::now());
  std::vector<const pair_session_t*> waiting;
  for (const auto& [_, session] : map_id_sess) {
    if (session.phase == 0) {
      waiting.push_back(&session);
    }
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const auto* a, const auto* b) { return a->deadline < b->deadline; });
  std::vector<pending_pairing_t> list;
  for (const auto* session : waiting) {
    list.push_back({session->pairing_id, session->device_name, session->address});
  }
  return list;
}

} // namespace nvhttp
