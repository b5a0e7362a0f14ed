/*
 * echo_relay.pwn - a small velkirc example
 *
 * What you need, none of which is part of this repo:
 *   - a Pawn compiler;
 *   - your game server's own include, for SetTimer/KillTimer, printf and
 *     the string functions (the <server> include below stands for the one your server ships);
 *   - the velkirc plugin loaded by the server, and velkirc.inc (made from
 *     include/velkirc.inc.in by the build) on the compiler's include path.
 * Without a game server, velkirc-host --script runs it (README: "Running a
 * compiled script").
 *
 * What it does:
 *   - connects when the script starts and joins IRC_CHANNEL and IRC_RELAY;
 *   - polls for IRC events every 100 ms;
 *   - "!echo <text>" in IRC_CHANNEL: says <text> back;
 *   - "!users": lists the channel's nicks;
 *   - "!level <nick>": tells the nick's status in the channel;
 *   - every other line, and joins/parts, in IRC_CHANNEL are copied to
 *     IRC_RELAY.
 */

#include <server>   // your game server's own include: timers, printing, strings
#include <velkirc>

// Each can be set before this file is included, e.g. by a file that
// defines IRC_SERVER and IRC_PORT and then includes this one.
#if !defined IRC_SERVER
	#define IRC_SERVER  "irc.example.net"
#endif
#if !defined IRC_PORT
	#define IRC_PORT    6667
#endif
#if !defined IRC_NICK
	#define IRC_NICK    "VelkEcho"
#endif
#if !defined IRC_CHANNEL
	#define IRC_CHANNEL "#velk"       // lowercase: channel names arrive lowercased
#endif
#if !defined IRC_RELAY
	#define IRC_RELAY   "#velk-relay"
#endif

new gSlot;      // 0 = not connected
new gPollTimer;

// Game modes need a main(); a filter script can drop it.
main() {}

// True when a and b are the same text, ignoring case. (strcmp alone
// also says "equal" when one of the texts is empty.)
stock SameText(const a[], const b[])
{
	return a[0] != '\0' && b[0] != '\0' && strcmp(a, b, true) == 0;
}

// The init callback's name depends on the server: OnGameModeInit for a game
// mode, OnFilterScriptInit for a filter script, ...
public OnGameModeInit()
{
	printf("velkirc %s: connecting to %s:%d", VELKIRC_VERSION, IRC_SERVER, IRC_PORT);

	// Blocks while the name lookup and TCP connect run;
	// ircOnConnect is called before this returns.
	gSlot = ircConnect(IRC_SERVER, IRC_PORT, IRC_NICK);
	if (gSlot == 0)
	{
		print("velkirc: connect failed");
		return 1;
	}

	// SetTimer is the server's timer native: it calls PollIrc every 100 ms.
	gPollTimer = SetTimer("PollIrc", 100, true);
	return 1;
}

public OnGameModeExit()
{
	if (gSlot != 0)
	{
		KillTimer(gPollTimer);
		ircDisconnect(gSlot);
		gSlot = 0;
	}
	return 1;
}

forward PollIrc();
public PollIrc()
{
	// Runs ircOnUserSay / ircOnUserJoin / ircOnUserPart for everything queued.
	ircPollEvents();
}

public ircOnConnect(slot)
{
	// Runs inside ircConnect, so gSlot is not set yet: use the argument.
	// The plugin holds these until the server has welcomed us.
	// (ircJoinChan always returns 0; ircOnUserJoin tells when we are in.)
	ircJoinChan(slot, IRC_CHANNEL);
	ircJoinChan(slot, IRC_RELAY);
	return 1;
}

public ircOnUserSay(slot, const target[], const sender[], const text[])
{
	// Only our main channel; private messages have our nick as target.
	// CTCP (e.g. /me) arrives with an empty text.
	if (slot != gSlot || text[0] == '\0' || !SameText(target, IRC_CHANNEL))
		return 1;

	new line[320];

	if (strcmp(text, "!echo ", false, 6) == 0)
	{
		// Note: a '%' in the text has already become '#'.
		if (text[6] != '\0')
			ircSay(slot, target, text[6]);
	}
	else if (SameText(text, "!users"))
	{
		new list[300];   // left untouched (empty) if the channel is unknown
		ircGetUserList(slot, target, list);
		if (list[0] == '\0')
		{
			// The list is refreshed in the background; it may be empty
			// for a moment after a join or part.
			ircSay(slot, target, "No user list yet, try again in a moment.");
		}
		else
		{
			strcat(line, "Users: ");
			strcat(line, list);
			ircSay(slot, target, line);
		}
	}
	else if (strcmp(text, "!level ", false, 7) == 0)
	{
		// Take the first word after "!level ".
		new nick[32], i = 7, n = 0;
		while (text[i] > ' ' && n < sizeof nick - 1)
			nick[n++] = text[i++];
		if (n == 0)
			return 1;

		new level[4];    // needs 2 cells, the plugin may write up to 4
		if (ircGetUserLevel(slot, target, nick, level) != 1)
			return 1;    // -1: not connected or channel not known yet

		strcat(line, nick);
		if (level[0] == '-')
		{
			strcat(line, " has no status here.");
		}
		else
		{
			strcat(line, " has status ");
			strcat(line, level);
		}
		ircSay(slot, target, line);
	}
	else
	{
		// Relay: "<sender> text" to the second channel. A game mode would
		// send it to the players here instead (e.g. with the server's
		// SendClientMessageToAll), and relay game chat the other way from
		// its chat callback (e.g. OnPlayerText) with ircSay.
		strcat(line, "<");
		strcat(line, sender);
		strcat(line, "> ");
		strcat(line, text);
		ircSay(slot, IRC_RELAY, line);
	}
	return 1;
}

public ircOnUserJoin(slot, const channel[], const nick[])
{
	// Also runs for our own join, with our own nick.
	if (slot == gSlot && SameText(channel, IRC_CHANNEL))
	{
		new line[96] = "* joined: ";
		strcat(line, nick);
		ircSay(slot, IRC_RELAY, line);
	}
	return 1;
}

public ircOnUserPart(slot, const channel[], const nick[])
{
	// A QUIT arrives here once for every channel we joined, even those the
	// user was not in - so a quit can show up here for someone who was only
	// in the relay channel.
	if (slot == gSlot && SameText(channel, IRC_CHANNEL))
	{
		new line[96] = "* left: ";
		strcat(line, nick);
		ircSay(slot, IRC_RELAY, line);
	}
	return 1;
}
