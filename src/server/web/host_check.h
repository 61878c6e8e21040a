#pragma once

// Which names the HTTP endpoint answers to. A web page the admin visits can
// point a name of its own at 127.0.0.1 (DNS rebinding) and read the endpoint
// through it; the browser still sends that name as Host, so a request whose
// Host is not this endpoint's own address, a loopback name when it was reached
// on loopback, or a name the admin added (for a reverse proxy) is refused.

#include <string>
#include <vector>

// Whether host (the Host header, "" without one) names the endpoint that the
// client reached at local ("IP:port"): that address itself (a Host without a
// port means port 80), localhost / 127.0.0.1 / [::1] with that port when local
// is a loopback address, or one of extraNames ("NAME" with any port or none,
// "NAME:PORT" with that port only). Names compare in any case.
bool hostAllowed(const std::string& host, const std::string& local,
                 const std::vector<std::string>& extraNames);

// Reads a name as --http-host takes it: a host name, an IPv4 address or a
// bracketed IPv6 address, perhaps with ":PORT". False, with error saying why.
bool checkHostName(const std::string& text, std::string& error);
