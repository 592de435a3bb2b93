function meshLookup_host_tests()
% meshLookup_host_tests  The module as a user reaches it, in MATLAB or Octave.
%   Run with the module's folder on the path. Prints one line per check and
%   raises an error naming the failed ones, so that a batch session fails.
%   Written in the language MATLAB and Octave share: % comments, single-quoted
%   text, end, fprintf (tests/check_common_syntax.sh keeps it so).

failed = {};
inOctave = exist('OCTAVE_VERSION', 'builtin') == 5;
if inOctave
  host = ['Octave ' OCTAVE_VERSION];
else
  host = ['MATLAB ' version];
end
fprintf('meshLookup host tests in %s (%s), module %s\n', host, computer, which('meshLookup'));

% The OpenMP runtimes mapped before the module is loaded, where the system
% shows them.
clear mex;
before = openmpRuntimes(inOctave);

% The README's example, and the rule's corners, with results worked out by hand.
failed = check(failed, 'the README example', ...
  call([10 12 11; 12 13 11], [11 12 13 10]), [4 2 1; 2 3 1]);
failed = check(failed, 'first match wins; fractions take no part', ...
  call([3.7 2.5 -0.7; 3 9 0], [5 3.2 3 0.4]), [2 2.5 4; 2 9 4]);
failed = check(failed, 'duplicate keys in the list', call([5 3 4], [5 5 3 3.5]), [1 3 4]);
failed = check(failed, 'NaN, Inf and out-of-range values share the key -2^31', ...
  call([2147483647.9, 2147483648, -2147483648.5, -2147483649, NaN, Inf, -Inf], ...
       [7, -2147483648, 2147483647]), [3 2 2 2 2 2 2]);
payload = typecast(uint32([291 2146959360]), 'double');
t = [payload, -0, 5.5, -Inf, 1e300];
failed = check(failed, 'unmatched entries are copied bit for bit', ...
  typecast(call(t, [9 8]), 'uint32'), typecast(t, 'uint32'));
failed = check(failed, 'an empty list copies the table', ...
  typecast(call(t, zeros(0, 3)), 'uint32'), typecast(t, 'uint32'));
failed = check(failed, 'an N-d table gives rows by all later dimensions', ...
  size(call(ones(2, 3, 2), 1)), [2 6]);
failed = check(failed, 'an empty table', size(call(zeros(0, 4), [1 2])), [0 4]);

% Many entries, an odd count, every one a key of the reversed list 37..1.
keys = mod(0:3736, 37) + 1;
failed = check(failed, '3,737 entries against 37', call(keys, 37:-1:1), 38 - keys);

% The console line.
out = evalc('r = meshLookup(1, 1);');
n = regexp(out, 'Renumbering Mesh: running on: (\d+) cores', 'tokens', 'once');
failed = check(failed, 'the console line names the workers', ...
  ~isempty(n) && str2double(n{1}) >= 1, true);

% The help text, which the module's folder carries in meshLookup.m.
failed = check(failed, 'help meshLookup shows its text', ...
  ~isempty(strfind(evalc('help meshLookup'), 'Renumber a mesh table')), true);

% Each error, with its own text.
failed = refuses(failed, 'wrong no. of input!', 'meshLookup(1)');
failed = refuses(failed, 'wrong no. of input!', 'r = meshLookup(1, 2, 3);');
failed = refuses(failed, 'wrong no. of output', 'meshLookup(1, 2)');
failed = refuses(failed, 'wrong no. of output', '[a, b] = meshLookup(1, 2);');
failed = refuses(failed, 'table must be a real full double array', 'r = meshLookup(int32(1), 2);');
failed = refuses(failed, 'table must be a real full double array', 'r = meshLookup(1 + 2i, 2);');
failed = refuses(failed, 'table must be a real full double array', 'r = meshLookup(sparse(1), 2);');
failed = refuses(failed, 'list must be a real full double array', 'r = meshLookup(1, single(2));');
failed = refuses(failed, 'table too large', 'r = meshLookup(zeros(2^31, 0), 2);');

% Unloaded and loaded again.
clear mex;
failed = check(failed, 'a call after clear mex', call([1 2], [2 1]), [2 1]);

% One OpenMP runtime per process: the module brings none beside the host's,
% and never a second of the Intel/LLVM family, which MATLAB's aborts beside.
after = openmpRuntimes(inOctave);
if ischar(before) || ischar(after)
  reason = after;
  if ~ischar(reason)
    reason = before;
  end
  fprintf('  --    OpenMP runtimes %s: not checked\n', reason);
else
  fprintf('        OpenMP runtimes loaded: %s\n', strjoin(after, ', '));
  added = setdiff(after, before);
  llvmFamily = after(~cellfun(@isempty, regexpi(after, '^lib(iomp5|omp)', 'once')));
  ok = (isempty(added) || numel(after) == 1) && numel(llvmFamily) <= 1 && ...
       ~(inOctave && ~isempty(llvmFamily));
  failed = check(failed, 'one OpenMP runtime in the process, the host''s', ok, true);
end

if isempty(failed)
  fprintf('meshLookup host tests: all passed\n');
else
  error('meshLookup host tests failed: %s', strjoin(failed, '; '));
end
end

function r = call(table, list)
% The module's result, its console line captured.
evalc('r = meshLookup(table, list);');
end

function failed = check(failed, name, got, want)
if isequal(got, want)
  fprintf('  ok    %s\n', name);
else
  fprintf('  FAIL  %s\n', name);
  failed{end + 1} = name;
end
end

function failed = refuses(failed, text, statement)
% The statement must raise this module's error with this text (Octave puts
% the function's name in front).
message = '';
try
  evalc(statement);
catch err
  message = err.message;
end
failed = check(failed, sprintf('%s raises: %s', statement, text), ...
  ~isempty(strfind(message, ['Mesh renumbering: ' text])), true);
end

function names = openmpRuntimes(inOctave)
% The OpenMP runtime files loaded into this process, as the system lists them:
% /proc/self/maps on Linux, lsof on macOS, tasklist on Windows; or a text
% saying why they could not be listed.
if inOctave
  pid = getpid();
else
  pid = feature('getpid');
end
if ispc
  [status, out] = system(sprintf('tasklist /m /fi "PID eq %d"', pid));
elseif ismac
  [status, out] = system(sprintf('lsof -p %d', pid));
else
  status = 0;
  out = fileread('/proc/self/maps');
end
if status ~= 0
  names = sprintf('not listed (status %d)', status);
  return;
end
names = unique(regexpi(out, 'lib(gomp|iomp5|omp)[-A-Za-z0-9_.]*?\.(so|dylib|dll)(\.[0-9]+)*', 'match'));
end
