#pragma once

#include <curl/curl.h>

#include <string>

// Which servers the HTTPS client trusts: those whose certificate the system's store
// vouches for and, when `extra_ca_file` names one, those of the CA certificates in that
// PEM file (a school's own release server; tests). Set on a curl handle before each
// transfer; implemented per TLS library (OpenSSL on Linux and macOS, Schannel on
// Windows). Returns CURLE_OK, or curl's code for the failure (an unreadable CA file is
// CURLE_SSL_CACERT_BADFILE, here or when the transfer starts) with `error` saying why.
CURLcode set_tls_trust(CURL* curl, const std::string& extra_ca_file, std::string& error);
