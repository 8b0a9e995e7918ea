# Read by ctest after the discovered tests: the tests that run threads (a
# replay through the module or the host program, the file server's reader
# thread, a receiver answering from its own thread, handovers between
# threads) get the label "threaded", which the thread-sanitizer stage of
# scripts/test runs (ctest -L threaded). A suite that starts threads belongs
# in the list of its test program.
function(label_threaded tests regex)
  foreach(t IN LISTS ${tests})
    if(t MATCHES "${regex}")
      set_tests_properties("${t}" PROPERTIES LABELS threaded)
    endif()
  endforeach()
endfunction()

label_threaded(decode_tests_TESTS [=[^(Init|SharedGpsTime)\.]=])
label_threaded(platform_tests_TESTS
  [=[^(SimulatorFileServer|Semaphore)\.|^Reports\.ThreadsKeepTheirOwnLocation$|^DeliveredReads\.OwnDeliveryOnlyOnTheDeliveringThread$]=])
label_threaded(plugin_tests_TESTS
  [=[(^|/)EndToEnd\.|^(NavigationEndToEnd|ModuleLoad|RawDecoderTest|RawDecoderVariant|WindowQueue|WindowTimer|Semaphore)\.|^BlockAccounting\.Concurrent]=])
label_threaded(tools_tests_TESTS [=[Replay\.|^Host]=])
