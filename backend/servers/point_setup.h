// The answers of the point set-up and the validators of the set-up forms.
//
// Contents
//   parseFormInteger       the one integer reader of the forms (port, point number)
//   PointSetup             the wizard's answers; toServerConfig builds the new FTN server
//   parseAkas              a comma-separated AKA list
//   inheritUplinkDomain    an own address completed with the uplink's domain
//   validate...            the eight field validators; each returns the error text to show, or
//                          nothing when the text is acceptable
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "backend/forms/field_validators.h"
#include "core/model/ftn_address.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// An optional sign followed by decimal digits, or by "0x" and hexadecimal digits, within the
// range of a 64-bit integer; anything else (also blank) is no integer. The text is read as
// given: callers trim it first.
std::optional<qint64> parseFormInteger(const QString& text);

// The answers the welcome wizard collects for a new FTN point or node account.
struct PointSetup {
  FtnAddress ownAddress;
  // The boss node the program polls.
  FtnAddress bossAddress;
  // Further own addresses, in the order typed.
  QList<FtnAddress> akas;
  // As typed (not yet trimmed).
  QString host;
  // Absent: the transport's default port.
  std::optional<int> port;
  QString userName;
  // Blank: the name is made from the boss address.
  QString serverName;
  QString charset;
  // As typed; never trimmed.
  QString password;
  std::optional<QString> pktPassword;
  std::optional<QString> areafixPassword;

  // The configuration of the new FTN server (id 0). Passwords are never trimmed: only the empty
  // text counts as no password.
  ServerConfig toServerConfig(const AppLocalizations& texts) const;
  // The trimmed server name, else "Fidonet via <boss address>".
  QString displayName(const AppLocalizations& texts) const;
};

// Splits at ",", trims each piece, drops empty pieces and parses the rest in order (duplicates
// kept). A piece that is no address fails with the FormatError "Not an FTN address".
QList<FtnAddress> parseAkas(const QString& text);

// The address with the uplink's domain when the address has none, the uplink has one and both
// are in the same zone (two absent zones are the same zone); otherwise the address unchanged.
FtnAddress inheritUplinkDomain(const FtnAddress& address, const std::optional<FtnAddress>& uplink);

// Blank gives "Required".
FieldValidator validateHost(const AppLocalizations& texts);
// Blank is accepted; otherwise an integer in 1..65535, else "Port must be 1–65535".
FieldValidator validatePort(const AppLocalizations& texts);
// Required; an address with a zone and no point other than 0.
FieldValidator validateBossAddress(const AppLocalizations& texts);
// Required; an address with a zone and a point of at most 65535 (a node address passes).
FieldValidator validateOwnAddress(const AppLocalizations& texts);
// Required; an address with a zone and no point other than 0.
FieldValidator validateNodeAddress(const AppLocalizations& texts);
// Required; an integer in 1..65535.
FieldValidator validatePointNumber(const AppLocalizations& texts);
// Each non-empty piece between commas must be an address ("Not an FTN address: <piece>").
FieldValidator validateAkas(const AppLocalizations& texts);
// The untrimmed text may hold at most 8 UTF-16 units.
FieldValidator validatePktPassword(const AppLocalizations& texts);

}  // namespace lw
