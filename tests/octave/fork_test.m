## meshLookup in a process that Octave's fork() made after calls: the child
## makes three calls of its own and checks each against the parent's result;
## the parent waits at most 30 s for it, kills a child that has not finished
## (a hang fails the test instead of stalling the suite), then calls again.
## Run with MESHLOOKUP_OCTAVE_DIR pointing at the folder holding meshLookup.mex.
addpath (getenv ("MESHLOOKUP_OCTAVE_DIR"));
rand ("seed", 40);
t = reshape (randi ([-50 50], 1, 3000) + 0.5, 60, 50);
t(1:7:end) = NaN;
l = [randi([-50 50], 1, 40), -2147483648];
evalc ("want = meshLookup (t, l);");
evalc ("want = meshLookup (t, l);");

pid = fork ();
if (pid == 0)
  status = 0;
  for call = 1:3
    evalc ("r = meshLookup (t, l);");
    if (! isequal (size (r), size (want)) ||
        any (typecast (r(:), "uint64") != typecast (want(:), "uint64")))
      status = 1;
    endif
  endfor
  exit (status);
endif
assert (pid > 0, "fork failed");

done = 0;
for k = 1:300
  [done, status] = waitpid (pid, WNOHANG);
  if (done == pid)
    break;
  endif
  pause (0.1);
endfor
if (done != pid)
  signals = SIG ();
  kill (pid, signals.KILL);
  waitpid (pid);
  printf ("FAIL  the forked child's calls did not return within 30 s\n0 passed, 1 failed\n");
  exit (1);
endif
ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
evalc ("again = meshLookup (t, l);");
ok = ok && isequaln (again, want);
if (ok)
  printf ("ok    three calls in a forked child gave the parent's result\n1 passed, 0 failed\n");
else
  printf ("FAIL  the forked child's results (exit status %d) or the parent's next one\n0 passed, 1 failed\n",
          status);
endif
exit (! ok);
