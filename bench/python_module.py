"""The Python module's benchmark rows: checking many small files already in
memory with the module, against one chunkmend process per file and one
`chunkmend -r` run over the same files; 4 Python threads on the module
against one; the README's Dask recipe on two local workers against one.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_module.py CHUNKMEND DIR [FILES] [DASK_FILES]

Makes FILES (default 10,000) small files in DIR/small and DASK_FILES
(default 20,000) in DIR/dask, copies of the sample set under new names, once.
Checks first that the module and the program say the same of every file.
Prints a Markdown table of the best of three times (one for the per-process
and Dask rows) and the ratios; progress goes to standard error.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

import chunkmend

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


def make_tree(folder, count):
    marker = os.path.join(folder, "count.txt")
    if os.path.exists(marker) and open(marker).read() == str(count):
        return
    shutil.rmtree(folder, ignore_errors=True)
    samples = sorted(f for f in os.listdir(EXAMPLES) if f.endswith(".png"))
    data = [open(os.path.join(EXAMPLES, f), "rb").read() for f in samples]
    for i in range(count):
        sub = os.path.join(folder, "tree", "%03d" % (i // 100))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "%05d-%s" % (i, samples[i % len(samples)])), "wb") as f:
            f.write(data[i % len(data)])
    with open(marker, "w") as f:
        f.write(str(count))


def paths_of(folder):
    return sorted(os.path.join(d, n) for d, _, ns in os.walk(os.path.join(folder, "tree")) for n in ns)


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    program, folder = sys.argv[1], sys.argv[2]
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    dask_files = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
    small, tree = os.path.join(folder, "small"), os.path.join(folder, "dask")
    print("making the files ...", file=sys.stderr)
    make_tree(small, files)
    make_tree(tree, dask_files)
    paths = paths_of(small)
    data = [open(p, "rb").read() for p in paths]

    print("checking that the module and the program agree ...", file=sys.stderr)
    run = subprocess.run([program, "-q", "-q", "--results", "-r", os.path.join(small, "tree")],
                         capture_output=True, text=True, check=False)
    statuses = [int(line.split()[1], 16) for line in run.stdout.splitlines()]
    module = [chunkmend.check(d).status for d in data]
    assert statuses == module, "the module and the program disagree"

    rows = []
    def check_all(chunk=data):
        for d in chunk:
            chunkmend.check(d)
    print("module ...", file=sys.stderr)
    t_module = best(check_all, 3)
    print("one chunkmend -r run ...", file=sys.stderr)
    t_one = best(lambda: subprocess.run([program, "-q", "-q", "-r", os.path.join(small, "tree")], check=False), 3)
    print("one process per file ...", file=sys.stderr)
    t_per_file = best(lambda: [subprocess.run([program, "-q", "-q", p], check=False) for p in paths], 1)
    rows.append(("module, %d files in memory" % files, t_module, ""))
    rows.append(("one `chunkmend` process per file", t_per_file, "%.1f x the module" % (t_per_file / t_module)))
    rows.append(("one `chunkmend -q -q -r` run", t_one, "module %.2f x this" % (t_module / t_one)))

    print("threads ...", file=sys.stderr)
    quarters = [data[i::4] for i in range(4)]
    def four_threads():
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(check_all, quarters))
    t_four = best(four_threads, 3)
    rows.append(("module, 4 Python threads", t_four, "%.2f x faster than 1 thread" % (t_module / t_four)))

    print("dask ...", file=sys.stderr)
    from dask.distributed import Client, LocalCluster
    sys.path.insert(0, HERE)
    from dask_task import repair_file
    dask_paths = paths_of(tree)
    t_dask = {}
    for workers in (1, 2):
        for p in dask_paths:
            if os.path.exists(p + ".fixed"):
                os.unlink(p + ".fixed")
        with LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            client.upload_file(os.path.join(HERE, "dask_task.py"))
            start = time.perf_counter()
            client.gather(client.map(repair_file, [p for p in dask_paths if not p.endswith(".fixed")]))
            t_dask[workers] = time.perf_counter() - start
    rows.append(("Dask recipe, 1 worker, %d files" % dask_files, t_dask[1], ""))
    rows.append(("Dask recipe, 2 workers", t_dask[2], "%.2f x faster than 1 worker" % (t_dask[1] / t_dask[2])))

    print("| mode | seconds | ratio |")
    print("| --- | ---: | --- |")
    for name, seconds, ratio in rows:
        print("| %s | %.3f | %s |" % (name, seconds, ratio))
    print("\n%d CPUs, %s" % (os.cpu_count(), os.uname().machine))


if __name__ == "__main__":
    main()
