// The default export makes the methods instead of being them.
export default function plugin() {
    return {
        greet(input) {
            return {greeting: `Hello, ${input.name}`};
        },
    };
}
