"""A prepared plug-in that groups requests: dicts, JSON texts and JSON Lines."""

from __future__ import annotations

import collections
import concurrent.futures
import itertools
import json
import math
import os
import threading
import weakref
from typing import Dict, Iterable, Iterator, List, Optional, Union

from . import _arguments
from ._layout import locate_demo_data
from ._output import whole_file
from ._preparation import preparation_failure
from .errors import InputError, PluginError, PreparationError
from .plugin import SUPPORTED_INTERFACE_VERSION, Plugin

# The compiled extension groups lines on threads of its own. Imported with the
# package, not at the first call: a signal whose handler raises (Ctrl-C, the
# command line's SIGTERM) while an extension loads can be lost in its loader.
try:
    from . import _host  # type: ignore[attr-defined]
except ImportError:  # a build without it: the ctypes layer groups alone
    _host = None

PathLike = Union[str, os.PathLike]

# Lines handed to a grouping thread at a time: enough to make the hand-over
# cheap against the grouping, few enough to keep every thread busy.
_LINES_PER_BATCH = 64
# The same through the compiled extension, where a hand-over costs Python's
# lock and so more lines make it cheaper.
_LINES_PER_CHUNK = 512


def _without_non_finite(value: object) -> object:
    """``value`` with every NaN and infinite float replaced by None, in nested dicts and lists."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {key: _without_non_finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_without_non_finite(item) for item in value]
    return value


def request_text(request: dict) -> str:
    """A request given as a dict, as the JSON text the plug-in reads.

    A NaN or infinite float (pandas' missing value, common in rows taken from
    a frame) has no JSON spelling: written as Python writes it, it would make
    the whole request unreadable and the answer ``{}``. It is written as
    null instead, which the plug-in ignores as it ignores every value that is
    not a string.
    """
    try:
        return json.dumps(request, ensure_ascii=False, allow_nan=False)
    except ValueError:
        return json.dumps(_without_non_finite(request), ensure_ascii=False, allow_nan=False)


def with_trailing_separator(directory: PathLike) -> str:
    """The directory as the plug-in needs it: with a trailing path separator."""
    text = os.fspath(directory)
    if not text.endswith(("/", os.sep)):
        text += os.sep
    return text


def _cannot_start(reason: BaseException) -> InputError:
    """The error for a grouping thread the system cannot start (too little
    memory or too many threads), naming the reason."""
    return InputError(f"cannot start a grouping thread ({reason}); ask for fewer jobs")


def _submit(pool: concurrent.futures.ThreadPoolExecutor, *call: object) -> concurrent.futures.Future:
    """``pool.submit(*call)``; a thread the system cannot start is an
    InputError naming the reason, the threads already started finishing
    their work."""
    try:
        return pool.submit(*call)  # type: ignore[arg-type]
    except RuntimeError as error:
        raise _cannot_start(error) from None


class _LibraryState:
    """What one loaded plug-in library is prepared with, shared by every
    Grouper in the process that uses it: the library holds one processor
    object, so one process prepares it with one data directory at a time."""

    def __init__(self) -> None:
        self.directory: Optional[str] = None
        self.users = 0


_states: Dict[str, _LibraryState] = {}
_states_lock = threading.Lock()


def _release(key: str) -> None:
    with _states_lock:
        _states[key].users -= 1


class Grouper:
    """A plug-in prepared with one reference data directory, ready to group.

    ``group`` and ``group_text`` may be called from several threads at once
    (the plug-in groups reentrantly and the GIL is released during each
    call); ``group_lines`` uses that to group in parallel.

    One loaded plug-in holds one prepared classification per process: several
    Groupers on the same data directory share the preparation, and a Grouper
    on another directory can be made only once the others are closed (group
    another release in another process, for example through Dask).
    """

    def __init__(self, data_dir: Optional[PathLike] = None, plugin: Optional[Union[Plugin, PathLike]] = None) -> None:
        """Loads the plug-in (``plugin``: a :class:`Plugin` or a library path;
        default: the one the package finds) and prepares it with ``data_dir``
        (default: the bundled demo classification; a trailing separator is
        added when missing).

        Raises :class:`PluginError` when the plug-in cannot be loaded or
        speaks another interface version, and :class:`PreparationError` with
        the reason when preparation fails.
        """
        if data_dir is not None and os.fspath(data_dir) == "":
            # An empty path would become "/" once the separator is added.
            raise PreparationError("no data directory: data_dir is an empty path", "", "an empty path")
        self.plugin = plugin if isinstance(plugin, Plugin) else Plugin(plugin)
        version = self.plugin.interface_version()
        if version != SUPPORTED_INTERFACE_VERSION:
            raise PluginError(
                f"the plug-in {self.plugin.path} speaks interface version {version}, "
                f"this package {SUPPORTED_INTERFACE_VERSION}"
            )
        self.data_dir = with_trailing_separator(data_dir if data_dir is not None else locate_demo_data())
        self._schema: Optional[dict] = None
        self._explainer: Optional[object] = None
        self._explainer_lock = threading.Lock()
        self._finalizer: Optional[weakref.finalize] = None
        self.prepare()

    def prepare(self) -> None:
        """Prepares the plug-in with ``data_dir``, unless it already is (by this
        or another Grouper of the process). Called by the constructor."""
        if self._finalizer is not None and self._finalizer.alive:
            return
        if not os.path.isdir(self.data_dir):
            raise PreparationError(
                f"preparation from {self.data_dir} failed: no such directory", self.data_dir, "no such directory"
            )
        key = os.path.realpath(self.plugin.path)
        with _states_lock:
            state = _states.setdefault(key, _LibraryState())
            if state.directory != self.data_dir:
                if state.users > 0:
                    raise PreparationError(
                        f"the plug-in {self.plugin.path} is prepared with {state.directory} by another Grouper "
                        f"of this process; close it first, or group {self.data_dir} in another process",
                        self.data_dir,
                        "prepared with another data directory",
                    )
                state.directory = None
                self.plugin.create_processor()
                if not self.plugin.prepare(self.data_dir):
                    reason = preparation_failure(self.data_dir, self.plugin.path)
                    raise PreparationError(f"preparation from {self.data_dir} failed: {reason}", self.data_dir, reason)
                state.directory = self.data_dir
            state.users += 1
        self._finalizer = weakref.finalize(self, _release, key)

    def close(self) -> None:
        """Lets another Grouper of the process prepare the plug-in with another
        directory. The Grouper groups and explains no more until :meth:`prepare`
        is called."""
        if self._finalizer is not None:
            self._finalizer()
        with self._explainer_lock:
            self._explainer = None

    def __enter__(self) -> "Grouper":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def _check_prepared(self) -> None:
        if self._finalizer is None or not self._finalizer.alive:
            raise PluginError("this Grouper was closed; call prepare() to use it again")

    def info(self) -> Dict[str, object]:
        """The identity the plug-in reports (see :meth:`Plugin.info`) and the data directory."""
        identity = self.plugin.info()
        identity["data_dir"] = self.data_dir
        return identity

    def schema(self) -> dict:
        """The schema of the prepared plug-in: every method's input and output fields."""
        self._check_prepared()
        if self._schema is None:
            self._schema = json.loads(self.plugin.schema_text())
        return self._schema

    def methods(self) -> List[str]:
        """The names of the methods the prepared plug-in offers, in schema order."""
        modes = self.schema().get("SpellEpisode", {}).get("Modes", [])
        return [mode["Name"] for mode in modes if isinstance(mode, dict) and "Name" in mode]

    def _check_method(self, method: Optional[str]) -> Optional[str]:
        if method is not None and method not in self.methods():
            raise InputError(f"unknown method {method!r}; this plug-in offers {', '.join(self.methods())}")
        return method

    def group_text(self, request: str) -> str:
        """Groups one request given as JSON text and returns the response text,
        exactly as the plug-in writes it."""
        self._check_prepared()
        return self.plugin.process(request)

    def group(self, request: dict, method: Optional[str] = None) -> dict:
        """Groups one request given as a dict (``{"Group": ..., "Spell": {...}}``)
        and returns the response as a dict. ``method`` is the "Group" of a
        request that has none. Values must be strings or lists of strings, as
        in any request; values of other types are ignored by the plug-in, NaN
        and infinite floats included (see :func:`request_text`)."""
        if method is not None and "Group" not in request:
            self._check_method(method)
            request = {"Group": method, **request}
        return json.loads(self.group_text(request_text(request)))

    def explain(self, request: Union[dict, str], method: Optional[str] = None) -> Dict[str, object]:
        """Groups one request (a dict or JSON text) and tells why it got its HRG.

        Returns ``{"Response": ..., "Trace": ..., "Tree": ...}``: the response
        (as :meth:`group` gives it), the trace of the grouping as the
        ``velmar explain --json`` trace (each step of the method, every trigger
        search with its rules and conditions, the codes blanked, the errors as
        raised, the dominant episode) and the same trace as the indented text
        ``velmar explain`` prints. ``method`` is the "Group" of a request that
        has none. The grouping runs in-process on the core library the
        plug-in is built from (prepared once per Grouper, with ``data_dir``),
        so it needs the compiled extension; the response is the plug-in's,
        byte for byte.

        Raises :class:`PluginError` without the extension or once the Grouper
        is closed, and :class:`PreparationError` when the core cannot be prepared.
        """
        self._check_prepared()
        self._check_method(method)
        text = request if isinstance(request, str) else request_text(request)
        response, trace, tree = self._in_process_explainer().explain(text, method or "")
        return {"Response": json.loads(response), "Trace": json.loads(trace), "Tree": tree}

    def _in_process_explainer(self) -> object:
        with self._explainer_lock:
            if self._explainer is None:
                try:
                    from . import _host  # type: ignore[attr-defined]
                except ImportError as missing:
                    raise PluginError(
                        "Grouper.explain needs the compiled extension velmar._host, which this installation lacks"
                    ) from missing
                try:
                    self._explainer = _host.Explainer(self.data_dir)
                except _host.PreparationFailed as failure:
                    raise PreparationError(str(failure), self.data_dir, str(failure)) from failure
            return self._explainer

    def _with_method(self, line: str, method: str) -> str:
        # The same splice as `velmar group --method`: "Group" becomes the
        # first member of an object that lacks one; other lines pass as they are.
        try:
            parsed = json.loads(line)
        except ValueError:
            return line
        if not isinstance(parsed, dict) or "Group" in parsed:
            return line
        brace = line.index("{")
        member = '"Group":' + json.dumps(method, ensure_ascii=False)
        return line[: brace + 1] + member + ("," if parsed else "") + line[brace + 1 :]

    def _group_batch(self, lines: List[str], method: Optional[str]) -> List[str]:
        if method is None:
            return [self.plugin.process(line) for line in lines]
        return [self.plugin.process(self._with_method(line, method)) for line in lines]

    def group_lines(
        self, lines: Iterable[str], jobs: Optional[int] = None, method: Optional[str] = None
    ) -> Iterator[str]:
        """Groups JSON Lines, one request per line, and yields one response text
        per request, in input order, whatever the number of threads.

        Blank lines (spaces, tabs and line ends only) are skipped, as
        ``velmar group`` skips them; a line that is not a request is answered
        with ``{}``. ``jobs`` is the number of grouping threads (default: the
        number of cores); ``method`` is the "Group" of requests that lack one,
        supplied as ``velmar group --method`` supplies it. Lines are read as
        they are needed, so the input may be a file object of any size.
        """
        self._check_prepared()
        self._check_method(method)
        jobs = _arguments.jobs(jobs)
        native = self._line_grouper(jobs, method)
        if native is not None:
            yield from self._group_lines_natively(native, iter(lines), jobs)
            return
        requests = (line for line in lines if line.strip(" \t\r\n"))
        if jobs == 1:
            for line in requests:
                yield from self._group_batch([line], method)
            return
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="velmar")
        pending: collections.deque = collections.deque()
        try:
            batch: List[str] = []
            for line in requests:
                batch.append(line)
                if len(batch) == _LINES_PER_BATCH:
                    pending.append(_submit(pool, self._group_batch, batch, method))
                    batch = []
                    if len(pending) >= 4 * jobs:
                        yield from pending.popleft().result()
            if batch:
                pending.append(_submit(pool, self._group_batch, batch, method))
            while pending:
                yield from pending.popleft().result()
        finally:
            pool.shutdown(wait=True, cancel_futures=True)

    def _line_grouper(self, jobs: int, method: Optional[str]) -> Optional[object]:
        """The compiled extension's line grouper over this Grouper's plug-in,
        or None without the extension (the plain ctypes path then groups)."""
        if _host is None:
            return None
        try:
            return _host.LineGrouper(str(self.plugin.path), jobs, method or "")
        except _host.ThreadsCannotStart as error:
            raise _cannot_start(error) from None

    @staticmethod
    def _group_lines_natively(native: object, lines: Iterator[str], jobs: int) -> Iterator[str]:
        # Python holds its lock to cut the input into chunks, hand them over
        # and take responses back; the grouping threads never need it. A few
        # chunks per thread stay in flight, so that the threads group while
        # this thread hands over and yields.
        try:
            while True:
                chunk = list(itertools.islice(lines, _LINES_PER_CHUNK))
                if chunk:
                    native.submit(chunk)  # type: ignore[attr-defined]
                if native.in_flight > 2 * jobs or (not chunk and native.in_flight):  # type: ignore[attr-defined]
                    try:
                        yield from native.collect()  # type: ignore[attr-defined]
                    except _host.ThreadsCannotStart as error:  # type: ignore[union-attr]
                        raise _cannot_start(error) from None
                    except RuntimeError as error:
                        raise PluginError(str(error)) from None
                elif not chunk:
                    return
        finally:
            native.close()  # type: ignore[attr-defined]

    def group_file(
        self, path: PathLike, output: Optional[PathLike] = None, jobs: Optional[int] = None, method: Optional[str] = None
    ) -> Union[List[str], int]:
        """Groups a JSON Lines file. With ``output``, writes the responses there
        (one per line; the file is complete or, on failure, removed) and returns
        the number written; without, returns the responses as a list.

        Raises :class:`InputError` when ``output`` is the input file: the
        responses would replace the requests."""
        if output is not None and _arguments.same_file(path, output):
            raise InputError(f"the output {os.fspath(output)} is the input {os.fspath(path)}")
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as stream:
            lines = (line.rstrip("\n") for line in stream)
            if output is None:
                return list(self.group_lines(lines, jobs=jobs, method=method))
            count = 0
            with whole_file(output, "w", encoding="utf-8", errors="surrogateescape", newline="\n") as out:
                for response in self.group_lines(lines, jobs=jobs, method=method):
                    out.write(response)
                    out.write("\n")
                    count += 1
            return count
