# Read by ctest after the discovered tests: the labels of every test.
#   platform, timegeo, decode, blocks, plugin, tools, live
#            the folder of tests/ (and so the library) it tests
#   e2e      it runs the built programs or loads the module as a host does
#   threaded it runs threads (a replay through the module or the host
#            program, the file server's reader thread, a receiver answering
#            from its own thread, handovers between threads); the
#            thread-sanitizer stage of scripts/test runs these (ctest -L threaded)
# A suite that starts threads, runs a program or loads the module belongs in
# the patterns of its test program below.
function(label_tests area threaded e2e)
  foreach(t IN LISTS ${area}_tests_TESTS)
    set(labels ${area})
    if(NOT threaded STREQUAL "" AND t MATCHES "${threaded}")
      list(APPEND labels threaded)
    endif()
    if(NOT e2e STREQUAL "" AND t MATCHES "${e2e}")
      list(APPEND labels e2e)
    endif()
    set_tests_properties("${t}" PROPERTIES LABELS "${labels}")
  endforeach()
endfunction()

# label_tests(PROGRAM THREADED-PATTERN E2E-PATTERN); "" for none. The quality
# check's runs (HostQc) start no threads of their own beside the host's: the
# other host runs cover those, and under the thread sanitizer they take minutes.
label_tests(platform
  [=[^(SimulatorFileServer|DeliveryPosts|Semaphore)\.|^StorageCache\.ThreadsTakingAndGivingAtOnce|^Reports\.(ThreadsKeepTheirOwnLocation|ReplacingAConcurrentSinkWaitsForTheThreadsInsideIt)$|^DeliveredReads\.OwnDeliveryOnlyOnTheDeliveringThread$]=]
  "")
label_tests(timegeo "" "")
label_tests(decode [=[^(Init|SharedGpsTime|EmulatorDialogue)\.]=] [=[^EmulatorDialogue\.]=])
label_tests(blocks "" "")
label_tests(plugin
  [=[(^|/)EndToEnd\.|^(NavigationEndToEnd|ModuleLoad|RawDecoderTest|RawDecoderVariant|WindowQueue|WindowTimer|Semaphore)\.|^BlockAccounting\.Concurrent]=]
  [=[(^|/)EndToEnd\.|^(NavigationEndToEnd|ModuleLoad)\.]=])
label_tests(tools [=[Replay\.|^Host([^Q]|Q[^c])|^Rinex(File|ObsWriter|Writers)\.]=] [=[Replay\.|(^|/)(Host[A-Za-z]*|Simulat(or|ed)[A-Za-z]*|Emulator[A-Za-z]*)\.]=])
# Every live-link test runs a reader thread; the live host's run the program.
label_tests(live [=[.]=] [=[^(Links/|Open/|CommandLines/)?(LiveHost|LiveStations|Emulator)]=])
