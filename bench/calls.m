% The median and 99th percentile of calls of meshLookup inside Octave, as
% mexhost --calls gives them in the stand-in host. MESHLOOKUP_CALLS holds
% "ENTRIES LIST CALLS PAUSE_MS": CALLS calls with a table of ENTRIES entries
% against a list of LIST distinct keys in random order, every table entry
% matching one of them, each call after PAUSE_MS ms idle (0: back to back).
% Each call runs inside evalc, which takes the console line; only the call
% itself is timed.
addpath(getenv("MESHLOOKUP_OCTAVE_DIR"));
p = str2num(getenv("MESHLOOKUP_CALLS"));
entries = p(1); count = p(2); calls = p(3); pause_s = p(4) / 1000;
rand("seed", entries * 31 + count);
list = randperm(count) - 0.5;
table = floor(rand(1, entries) * count);
evalc("r = meshLookup(table, list);");
t = zeros(1, calls);
for k = 1:calls
  if pause_s > 0
    pause(pause_s);
  end
  evalc("tic; r = meshLookup(table, list); t(k) = toc;");
end
t = sort(1e6 * t);
printf("median %.1f us, 99th percentile %.1f us, %d calls\n", t(floor((calls - 1) / 2) + 1), ...
       t(floor((calls - 1) * 99 / 100) + 1), calls);
