// The methods are exported one by one, not as the default export.
export function greet(input) {
    return {greeting: `Hello, ${input.name}`};
}
