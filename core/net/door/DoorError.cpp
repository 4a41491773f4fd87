/*
 * Turns a failure's case, code and carried text into the sentences shown to the user. The general
 * sentence is built once, while the error is constructed, and handed to the base class; the
 * sentence that names a server is built anew on each call from the stored code and text and the
 * given settings, and falls back to the general one for cases without such a form. A new case
 * therefore touches several places here: both switches, the list of samples and, if trying again
 * may help, brokeOff.
 */
#include "core/net/door/DoorError.h"

#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

// The first n characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t n) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the loop stops at the
  // first byte of character n + 1 and never cuts one in half. With n = 1, the three bytes of "é!"
  // (C3 A9 21) stop the loop at i = 2, which keeps "é" whole.
  std::size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return text.substr(0, i);
}

// The box of a server's settings that encrypts its connections, as the settings name it.
constexpr const char* encryptionBox = "\u201CEncrypted (TLS)\u201D";

// An answer code with the server's own words after it, when it sent any.
std::string answer(const std::string& code, const std::string& text) {
  // Code "481" with the text "denied" gives "481: denied"; without text it gives plain "481", with
  // no dangling colon.
  return text.empty() ? code : code + ": " + text;
}

}  // namespace

// The held exception can only be looked at by throwing it again and catching it by type. The null
// check has to come first, because rethrowing a null pointer is undefined behaviour.
std::optional<DoorError::Kind> DoorError::kindOf(const std::exception_ptr& error) noexcept {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    return e.kind();
  } catch (...) {
    // Any other failure has no door case.
    return std::nullopt;
  }
}

// A kind not listed here counts as not broken off, among them notRunning, refused and
// hostNotFound, so a new kind answers false until it is added.
bool DoorError::brokeOff(Kind kind) noexcept {
  return kind == Kind::timeout || kind == Kind::protocolError || kind == Kind::closedWithoutGreeting ||
         kind == Kind::closed;
}

// The base is initialised before the members, so general() reads `text` while it is still whole;
// only afterwards is it moved into text_. Moving it in the base initialiser would leave text_
// empty.
DoorError::DoorError(Kind kind, long long code, std::string text)
    : Error(general(kind, code, text)), kind_(kind), code_(code), text_(std::move(text)) {}

// Static because it runs before the object's own members exist, so it can use nothing but its
// arguments. Each kind has its own case and there is no default, which lets a compiler that checks
// enum switches report a kind that was forgotten.
std::string DoorError::general(Kind kind, long long code, const std::string& text) {
  const std::string c = decimal(code);
  switch (kind) {
    // The refused address is quoted, so it is cut to 80 characters to keep the sentence short
    // however long the input was.
    case Kind::hostNotAllowed: return "This address cannot be used: " + firstCharacters(text, 80);
    case Kind::portNotAllowed: return "The port must be a number from 1 to 65535.";
    case Kind::notRunning:
      return "The news server could not be reached. Check the host name and your internet connection.";
    case Kind::closedWithoutGreeting:
      return "The news server closed the connection at once. You may be using more connections than "
             "your plan allows. Lower \u201CConnections at once\u201D in Settings.";
    case Kind::refused: return "The news server said: " + c + " " + text;
    // What was waited for is not quoted here; it can be read only through text(). The detail of a
    // protocolError is treated the same way.
    case Kind::timeout: return "The news server did not answer in time.";
    case Kind::closed: return "The news server closed the connection.";
    case Kind::protocolError: return "The news server sent something Veldrian did not expect.";
    case Kind::unexpected: return "The news server gave an answer Veldrian did not expect: " + c + " " + text;
    case Kind::lineNotAllowed:
      return "Veldrian did not send a command because it was too long or held control characters.";
    case Kind::loginRequired:
      return "The news server asks for a login. Enter the user name and password in Settings, under Servers.";
    case Kind::loginRejected:
      // No settings are at hand here, so the advice to switch encryption on depends on the code
      // alone. sentence(server) can also look at useTLS and is the more exact of the two.
      if (code == encryptionRequired)
        return "The news server takes a login only over an encrypted connection (answer " + c + "). Switch on " +
               encryptionBox + " in Settings, under Servers.";
      return "The news server refused the login (" + answer(c, text) + ").";
    case Kind::noSuchArticle: return "The article is no longer on the news server.";
    case Kind::noSuchGroup: return "The news server has no group named " + text + ".";
    case Kind::bodyTooLarge: return "The article is larger than the limit.";
    case Kind::directNotAllowed: return "Veldrian did not connect to the news server " + text + ".";
    case Kind::hostNameNotUsable:
      return "This is not a host name Veldrian can use: " + firstCharacters(text, 80) + ". Use a name like " +
             exampleHost + ".";
    case Kind::tlsFailed:
      return "The encrypted connection to " + text +
             " could not be set up. Check the port (usually 563 for an encrypted connection) and the host "
             "name. Nothing was sent.";
    case Kind::certificateNotAccepted:
      return "The encrypted connection to " + text +
             " could not be set up (its certificate was not accepted). Nothing was sent.";
    case Kind::hostNotFound:
      return "The news server " + text + " was not found. Check the host name in Settings, under Servers.";
    case Kind::passwordNeededAgain:
      return "The address, the port or the encryption of this news server was changed after its password "
             "was saved. Enter the password again in Settings, under Servers. Nothing was sent.";
    case Kind::passwordMissing:
      return "The password for this news server is missing from the keyring. Enter it in Settings, under Servers.";
  }
  // Reached only by a value that is none of the enumerators; it keeps the function from ending
  // without a result.
  return "The news server closed the connection.";
}

// Works from the stored kind_, code_ and text_ plus the settings passed in, so the same error can
// be worded for whichever server it concerns.
std::string DoorError::sentence(const ServerConfig& server) const {
  const std::string name = server.name.empty() ? server.host : server.name;
  const std::string c = decimal(code_);
  switch (kind_) {
    case Kind::refused: return "The news server " + name + " said: " + c + " " + text_;
    case Kind::timeout: return "The news server " + name + " did not answer in time.";
    case Kind::protocolError: return "The news server " + name + " sent something Veldrian did not expect.";
    case Kind::loginRejected:
      // These two codes get plain advice and leave out the server's own words, which stay
      // available through text().
      if (code_ == 481 || code_ == 482)
        return "The news server " + name +
               " did not accept the user name or password. Check them in Settings, under Servers.";
      // Over a connection that is encrypted already the code does not mean that: the server's
      // own words below say what it does mean.
      if (code_ == encryptionRequired && !server.useTLS)
        return "The news server " + name + " takes a login only over an encrypted connection (answer " + c +
               "). Switch on " + encryptionBox + " for it in Settings, under Servers.";
      // Takes the other codes, and also 483 when useTLS is already on. Code 502 with the text "too
      // many" reads "(answer 502: too many)", so the user sees the reason the server gave.
      return "The news server " + name + " refused the login (answer " + answer(c, text_) +
             "). Check the user name and password in Settings, under Servers; if they are right, the "
             "server may be full, so wait a moment and press Try again.";
    case Kind::tlsFailed:
      return "The encrypted connection to the news server " + name +
             " could not be set up. Check the port (usually 563 for an encrypted connection) and the host name " +
             server.host + ". Nothing was sent.";
    case Kind::certificateNotAccepted:
      return "The encrypted connection to the news server " + name +
             " could not be set up (its certificate was not accepted for " + server.host + "). Nothing was sent.";
    case Kind::hostNotFound:
      return "The news server " + name + " was not found (" + server.host +
             "). Check the host name in Settings, under Servers.";
    case Kind::notRunning:
      return "The news server " + name + " is not reachable (" + server.addressText() + ").";
    case Kind::closedWithoutGreeting:
      return "The news server " + name +
             " closed the connection at once (too many connections at the same time). Wait a moment and try again.";
    case Kind::closed: return "The connection to the news server " + name + " was closed.";
    case Kind::loginRequired:
      return "The news server " + name +
             " asks for a login. Enter the user name and password in Settings, under Servers.";
    case Kind::passwordNeededAgain:
      return "The address, the port or the encryption of the news server " + name +
             " was changed after its password was saved. Enter the password again in Settings, under Servers. "
             "Nothing was sent.";
    case Kind::passwordMissing:
      return "The password for the news server " + name +
             " is missing from the keyring. Enter it in Settings, under Servers.";
    // Kinds that are not about one server's state, such as portNotAllowed or noSuchArticle, and
    // also unexpected, keep the general sentence. A new kind without a case above lands here
    // silently, since the default hides it from compiler checks.
    default: return description();
  }
}

// The list is kept by hand. A new kind needs its sample at the same position as in the enum, so
// that the index of an entry stays equal to the number of its kind.
std::vector<DoorError> DoorError::allSamples() {
  return {hostNotAllowed(exampleHost), portNotAllowed(0), notRunning(), closedWithoutGreeting(),
          refused(502, "busy"), timeout("greeting"), closed(), protocolError("x"), unexpected(500, "x"),
          lineNotAllowed(), loginRequired(), loginRejected(481), noSuchArticle(), noSuchGroup("alt.test"),
          bodyTooLarge(), directNotAllowed("Example"), hostNameNotUsable("bad host"), tlsFailed("x"),
          certificateNotAccepted("x"), hostNotFound(exampleHost), passwordNeededAgain(),
          passwordMissing()};
}

}  // namespace plimsa
