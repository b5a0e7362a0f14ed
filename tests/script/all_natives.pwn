/*
 * all_natives.pwn - calls every native of velkirc.inc and defines every
 * callback, so that the include goes through a real compiler and each
 * native is called the way a script calls it (default arguments
 * included). tests/script/check_include.sh compiles it, fails when a native
 * or callback of the include is missing here, and runs it without an IRC
 * server: every call must reach the plugin with the argument count it
 * expects. A new native is one more Call line; a new callback one more
 * public.
 */

#include <server>
#include <velkirc>

#define SLOT 1   // never connected here: every native answers for a closed slot

new gOut[64];
new gLevel[4];

// Prints a native's name and result, so that the run shows every call.
Call(const name[], result)
{
	printf("%s -> %d", name, result);
}

main()
{
	Call("ircConnect", ircConnect("127.0.0.1", 1, "velkcheck"));
	new IrcOptions:options = ircCreateOptions();
	Call("ircCreateOptions", _:options);
	Call("ircSetOptionText password", ircSetOptionText(options, IRC_OPT_SERVER_PASSWORD, "secret"));
	Call("ircSetOptionText user", ircSetOptionText(options, IRC_OPT_USER_NAME, "velk"));
	Call("ircSetOptionText real name", ircSetOptionText(options, IRC_OPT_REAL_NAME, "Velk Check"));
	Call("ircSetOption burst", ircSetOption(options, IRC_OPT_SEND_BURST, 5));
	Call("ircSetOption interval", ircSetOption(options, IRC_OPT_SEND_INTERVAL, 1000));
	Call("ircSetOption reconnect", ircSetOption(options, IRC_OPT_RECONNECT, 0));
	Call("ircSetOptionText alternate nick", ircSetOptionText(options, IRC_OPT_ALTERNATE_NICK, "velkcheck2"));
	Call("ircSetOption ping after", ircSetOption(options, IRC_OPT_PING_AFTER, 120));
	Call("ircSetOption lost after", ircSetOption(options, IRC_OPT_LOST_AFTER, 60));
	Call("ircSetOption sasl", ircSetOption(options, IRC_OPT_SASL, IRC_SASL_PLAIN));
	Call("ircSetOptionText sasl account", ircSetOptionText(options, IRC_OPT_SASL_ACCOUNT, "velk"));
	Call("ircSetOptionText sasl password", ircSetOptionText(options, IRC_OPT_SASL_PASSWORD, "secret"));
	Call("ircSetOption sasl required", ircSetOption(options, IRC_OPT_SASL_REQUIRED, 1));
	Call("ircSetOption prefer IPv4", ircSetOption(options, IRC_OPT_PREFER_IPV4, 1));
	Call("ircSetOption TLS verify", ircSetOption(options, IRC_OPT_TLS_VERIFY, 1));
	Call("ircSetOptionText TLS CA file", ircSetOptionText(options, IRC_OPT_TLS_CA_FILE, ""));
	Call("ircSetOptionText TLS fingerprint", ircSetOptionText(options, IRC_OPT_TLS_FINGERPRINT, ""));
	Call("ircSetOptionText TLS certificate", ircSetOptionText(options, IRC_OPT_TLS_CERT_FILE, ""));
	Call("ircSetOptionText TLS key", ircSetOptionText(options, IRC_OPT_TLS_KEY_FILE, ""));
	Call("ircSetOption TLS", ircSetOption(options, IRC_OPT_TLS, 0));
	Call("ircConnectEx", ircConnectEx("127.0.0.1", 1, "velkcheck", options));
	Call("ircDeleteOptions", ircDeleteOptions(options));
	Call("ircJoinChan", ircJoinChan(SLOT, "#check"));
	Call("ircJoinChan packed", ircJoinChan(SLOT, !"#packed-text"));  // four characters a cell
	Call("ircPartChan", ircPartChan(SLOT, "#check"));
	Call("ircSay", ircSay(SLOT, "#check", "hello"));
	Call("ircGetUserList", ircGetUserList(SLOT, "#check", gOut));
	Call("ircGetUserList sized", ircGetUserList(SLOT, "#check", gOut, 8));
	Call("ircSetMode", ircSetMode(SLOT, "#check", "+m"));
	Call("ircSetMode with argument", ircSetMode(SLOT, "#check", "+o", "someone"));
	Call("ircGetUserLevel", ircGetUserLevel(SLOT, "#check", "someone", gLevel));
	Call("ircSendRawData", ircSendRawData(SLOT, "TOPIC #check :x"));
	Call("ircGetNick", ircGetNick(SLOT, gOut));
	Call("ircPollEvents", ircPollEvents());
	Call("ircDisconnect", ircDisconnect(SLOT));
}

public ircOnConnect(slot)
{
	printf("ircOnConnect(%d)", slot);
	return 1;
}

public ircOnUserSay(slot, const target[], const sender[], const text[])
{
	printf("ircOnUserSay(%d, %s, %s, %s)", slot, target, sender, text);
	return 1;
}

public ircOnUserJoin(slot, const channel[], const nick[])
{
	printf("ircOnUserJoin(%d, %s, %s)", slot, channel, nick);
	return 1;
}

public ircOnUserPart(slot, const channel[], const nick[])
{
	printf("ircOnUserPart(%d, %s, %s)", slot, channel, nick);
	return 1;
}

public ircOnUserKick(slot, const channel[], const nick[], const by[], const reason[])
{
	printf("ircOnUserKick(%d, %s, %s, %s, %s)", slot, channel, nick, by, reason);
	return 1;
}

public ircOnUserNick(slot, const oldnick[], const newnick[])
{
	printf("ircOnUserNick(%d, %s, %s)", slot, oldnick, newnick);
	return 1;
}

public ircOnNotice(slot, const target[], const sender[], const text[])
{
	printf("ircOnNotice(%d, %s, %s, %s)", slot, target, sender, text);
	return 1;
}

public ircOnAction(slot, const target[], const sender[], const text[])
{
	printf("ircOnAction(%d, %s, %s, %s)", slot, target, sender, text);
	return 1;
}

public ircOnDisconnect(slot, const reason[])
{
	printf("ircOnDisconnect(%d, %s)", slot, reason);
	return 1;
}
