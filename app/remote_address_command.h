#pragma once

// velmora --remote-address: prints the remote control's address as its QR code carries it (the
// key included) on one line of standard output, for the operator of a headless box, whose log
// does not show the key. Needs the key file the remote control made (readable by its user
// only); with remote_open_lan the address has no key. Returns the exit code: 0 printed, 1 no
// key yet (standard error says so).
namespace remote_address_command {

int print();

} // namespace remote_address_command
