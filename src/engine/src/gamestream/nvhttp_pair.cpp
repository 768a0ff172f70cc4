// PIN pairing: the five steps of /pair, the table of pairing sessions, and the operator's
// list, PIN entry and cancel.
#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>
#include <openssl/crypto.h>

#include "config/config.h"
#include "core/logging.h"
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
  {
    std::lock_guard lg{completion.mutex};
    if (completion.done) {
      return;
    }
    completion.result = result;
    completion.done = true;
  }
  completion.cv.notify_all();
}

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

// 0 inserted, 1 this client already has a session, 2 the table is full.
int insert_pair_session(pair_session_t&& session, std::string& id) {
  std::lock_guard lg{map_id_sess_mutex()};
  const auto now = clock_t_::now();
  expire_pair_sessions_unlocked(now);
  id.clear();
  if (map_id_sess.contains(session.uniqueid)) {
    return 1;
  }
  if (map_id_sess.size() >= max_pair_sessions) {
    return 2;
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
  auto make_session = [&] {
    pair_session_t session;
    session.uniqueid = uniqueid;
    session.client_cert = util::from_hex_vec(*clientcert, true);
    session.salt = *salt;
    session.device_name = *devicename;
    session.address = peer_address(request);
    if (!pin_stdin) {
      session.held_response = response;
    }
    return session;
  };
  auto session = make_session();
  TF_LOG(debug) << session.client_cert;

  std::string id;
  int r = insert_pair_session(std::move(session), id);
  if (r == 1 && evict_abandoned_pair_session(uniqueid)) {
    r = insert_pair_session(make_session(), id);
  }
  if (r == 0 && !pin_stdin) {
    return true;
  }
  if (r == 0) {
    std::cout << "Please insert pin: " << std::flush;
    std::string line;
    std::getline(std::cin, line);
    std::lock_guard lg{map_id_sess_mutex()};
    expire_pair_sessions_unlocked(clock_t_::now());
    auto it = map_id_sess.find(uniqueid);
    if (it != map_id_sess.end() && it->second.pairing_id == id) {
      getservercert(it->second, tree, line);
      if (it->second.failed) {
        remove_session_unlocked(uniqueid);
      }
    } else {
      tree.put("root.paired", 0);
      tree.put("root.<xmlattr>.status_code", 408);
      tree.put("root.<xmlattr>.status_message", "Pairing session expired");
    }
    return false;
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

bool pin(const std::string& pairing_id, const std::string& pin, const std::string& name,
         std::uint32_t bits) {
  if (!is_valid_pairing_id(pairing_id) || !is_valid_pairing_pin(pin) ||
      !is_valid_pairing_name(name)) {
    return false;
  }
  std::unique_lock lock{map_id_sess_mutex()};
  const auto now = clock_t_::now();
  expire_pair_sessions_unlocked(now);
  auto* session = find_waiting(pairing_id);
  if (!session) {
    return false;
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
    return false;
  }

  auto completion = session->completion;
  const auto wait_end = std::min(now + config::stream.ping_timeout, session->deadline);
  lock.unlock();
  {
    std::unique_lock wait{completion->mutex};
    if (completion->cv.wait_until(wait, wait_end, [&] { return completion->done; })) {
      return completion->result;
    }
  }
  lock.lock();
  for (auto it = map_id_sess.begin(); it != map_id_sess.end(); ++it) {
    if (it->second.pairing_id == pairing_id && it->second.completion == completion) {
      complete_pairing(it->second, false);
      map_id_sess.erase(it);
      break;
    }
  }
  // The client may have finished in the meantime; its outcome then stands.
  std::lock_guard wait{completion->mutex};
  return completion->done && completion->result;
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
