function meshLookup_host_tests()
% meshLookup_host_tests  The module as a user reaches it, in MATLAB or Octave,
%   with its folder on the path: what the package's Octave-only tests cannot
%   show in MATLAB. Raises an error naming the failed checks. Written in the
%   language both share (tests/check_common_syntax.sh).

inOctave = exist('OCTAVE_VERSION', 'builtin') == 5;
clear mex;
before = openmpRuntimes(inOctave);
failed = {};

% The rule's corners, results worked out by hand: first match, fractions,
% duplicate keys, the shared key of NaN, Inf and out-of-range values, and
% unmatched entries (a NaN payload, -0) copied bit for bit.
copied = [typecast(uint32([291 2146959360]), 'double'), -0, 5.5];
failed = check(failed, 'the rule', ...
  {call([3.7 -0.7 5 2147483648 NaN -Inf], [5 3.2 5 0.4 -2147483648]), typecast(call(copied, [9 8]), 'uint32')}, ...
  {[2 4 1 5 5 5], typecast(copied, 'uint32')});
failed = check(failed, 'the README example', ...
  call([10 12 11; 12 13 11], [11 12 13 10]), [4 2 1; 2 3 1]);
keys = mod(0:3736, 37) + 1;
failed = check(failed, 'shapes: N-d table, many entries', ...
  {size(call(ones(2, 3, 2), 1)), call(keys, 37:-1:1)}, {[2 6], 38 - keys});
failed = check(failed, 'help meshLookup', ...
  ~isempty(strfind(evalc('help meshLookup'), 'Renumber a mesh table')), true);

% Each error's text (Octave puts the function's name in front).
errors = {'meshLookup(1)', 'wrong no. of input!'; '[a, b] = meshLookup(1, 2);', 'wrong no. of output';
          'r = meshLookup(sparse(1), 2);', 'table must be a real full double array';
          'r = meshLookup(1, single(2));', 'list must be a real full double array';
          'r = meshLookup(zeros(2^31, 0), 2);', 'table too large'};
for k = 1:size(errors, 1)
  message = '';
  try
    evalc(errors{k, 1});
  catch err
    message = err.message;
  end
  failed = check(failed, errors{k, 1}, ~isempty(strfind(message, ['Mesh renumbering: ' errors{k, 2}])), true);
end

clear mex;
failed = check(failed, 'a call after clear mex', call([1 2], [2 1]), [2 1]);

% One OpenMP runtime per process: the module brings none beside the host's,
% and never a second of the Intel/LLVM family, beside which MATLAB aborts.
after = openmpRuntimes(inOctave);
if ischar(before) || ischar(after)
  fprintf('  --    OpenMP runtimes not listed on this system: not checked\n');
else
  fprintf('        OpenMP runtimes loaded: %s\n', strjoin(after, ', '));
  llvmFamily = after(~cellfun(@isempty, regexpi(after, '^lib(iomp5|omp)', 'once')));
  failed = check(failed, 'one OpenMP runtime, the host''s', ...
    (isempty(setdiff(after, before)) || numel(after) == 1) && numel(llvmFamily) <= 1 && ...
    ~(inOctave && ~isempty(llvmFamily)), true);
end
if ~isempty(failed)
  error('meshLookup host tests failed: %s', strjoin(failed, '; '));
end
fprintf('meshLookup host tests: all passed\n');
end

function r = call(table, list)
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

% The OpenMP runtime files loaded into this process (/proc/self/maps on Linux,
% lsof on macOS, tasklist on Windows), or a text where they cannot be listed.
function names = openmpRuntimes(inOctave)
if inOctave
  pid = getpid();
else
  pid = feature('getpid');
end
status = 0;
if ispc
  [status, out] = system(sprintf('tasklist /m /fi "PID eq %d"', pid));
elseif ismac
  [status, out] = system(sprintf('lsof -p %d', pid));
else
  out = fileread('/proc/self/maps');
end
names = unique(regexpi(out, 'lib(gomp|iomp5|omp)[-A-Za-z0-9_.]*?\.(so|dylib|dll)(\.[0-9]+)*', 'match'));
if status ~= 0
  names = 'not listed';
end
end
