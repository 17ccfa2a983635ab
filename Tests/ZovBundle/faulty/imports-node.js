// Reads a file through Node.js, which the runner does not have.
import {readFileSync} from "node:fs";

export default {
    motd() {
        return readFileSync("/etc/motd", "utf8");
    },
};
