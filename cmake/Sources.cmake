# The source lists of the product and the stand-in host, relative to the
# project's root: one place for the main build and the fuzz build, which
# links the same files with its own instrumentation.
set(VELKIRC_CORE_SOURCES
  irc/IRC.cpp irc/IRC_parse.cpp irc/IRC_registry.cpp irc/OutboundLine.cpp irc/tokenize.cpp
  irc/IRC_loop.cpp irc/SendQueue.cpp irc/Connector.cpp
  irc/ServerFeatures.cpp irc/NickList.cpp irc/NamesRefresh.cpp irc/AnswerLimiter.cpp irc/ConnectionEnd.cpp
  irc/LossDetector.cpp irc/ReconnectPolicy.cpp irc/NickChooser.cpp irc/NickRegain.cpp irc/CapNegotiation.cpp
  irc/Transport.cpp irc/Trace.cpp)
# A build without the TLS library has sessions that refuse to start.
set(VELKIRC_CORE_NO_TLS_SOURCES irc/TlsSession_none.cpp)
set(VELKIRC_CORE_POSIX_SOURCES irc/Socket_posix.cpp irc/SocketAddress.cpp threads/XPThreads_posix.cpp)
set(VELKIRC_CORE_WIN_SOURCES irc/Socket_win.cpp irc/SocketAddress.cpp threads/XPThreads_win.cpp)
set(VELKIRC_PLUGIN_SOURCES
  plugin/main.cpp plugin/Globals.cpp plugin/Slots.cpp plugin/Natives.cpp plugin/EventQueue.cpp
  plugin/ScriptArgs.cpp plugin/HostLog.cpp plugin/amxplugin.cpp plugin/Options.cpp plugin/OptionNatives.cpp)
set(VELKIRC_HOST_SOURCES host/Host.cpp host/Script.cpp host/ScriptText.cpp host/PluginLibrary.cpp)

# The list named by VAR with every entry under DIR.
function(velkirc_sources_under var dir out)
  list(TRANSFORM ${var} PREPEND "${dir}/" OUTPUT_VARIABLE under)
  set(${out} ${under} PARENT_SCOPE)
endfunction()
