// Child processes: written with the batch runner.
